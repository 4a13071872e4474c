/*
 * Finds the one-to-one assignment of rows to columns with the highest total score, by turning
 * scores into integer costs and minimizing their sum. maxScoreAssignment builds a padded square
 * cost matrix, solve works on it with potentials and shortest augmenting paths, and columns that
 * exist only as padding come back as -1. Integer costs keep the solver's comparisons exact.
 */
#include "Corvane/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

// `costSquare` holds n * n costs row by row, each far below `infinity` so that sums and
// differences can't overflow. The result gives each row's column, counted from 0. The time grows
// with the cube of n.
std::vector<int> HungarianAssignment::solve(const std::vector<std::int64_t>& costSquare, int n) {
  if (n <= 0) return {};
  constexpr std::int64_t infinity = 2305843009213693951;  // 2^61 − 1
  const auto size = static_cast<std::size_t>(n) + 1;
  // Index 0 is the virtual column; rows and columns count from 1.
  std::vector<std::int64_t> u(size, 0), v(size, 0), minv(size);
  // p[j] is the row matched to column j, 0 while the column is free; way[j] is the column before j
  // on the search path.
  std::vector<int> p(size, 0), way(size, 0);
  std::vector<char> used(size);
  const auto cost = [&](int row, int column) {
    return costSquare[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(n) +
                      static_cast<std::size_t>(column - 1)];
  };
  // Each pass adds row i, parked in column 0, and may move earlier rows to other columns to make
  // room at the least extra cost.
  for (int i = 1; i <= n; ++i) {
    p[0] = i;
    int j0 = 0;
    std::fill(minv.begin(), minv.end(), infinity);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[static_cast<std::size_t>(j0)] = 1;
      const int i0 = p[static_cast<std::size_t>(j0)];
      std::int64_t delta = infinity;
      int j1 = 0;
      for (int j = 1; j <= n; ++j) {
        const auto column = static_cast<std::size_t>(j);
        if (used[column]) continue;
        // The reduced cost; minv keeps the lowest one found from the rows reached so far.
        const std::int64_t current = cost(i0, j) - u[static_cast<std::size_t>(i0)] - v[column];
        if (current < minv[column]) {
          minv[column] = current;
          way[column] = j0;
        }
        if (minv[column] < delta) {
          delta = minv[column];
          j1 = j;
        }
      }
      // Shifting the potentials by delta keeps matched pairs at reduced cost 0 and brings the
      // chosen column j1 to 0 too. Column 0 is included so that row i's potential moves as well.
      for (std::size_t j = 0; j < size; ++j) {
        if (used[j]) {
          u[static_cast<std::size_t>(p[j])] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[static_cast<std::size_t>(j0)] != 0);
    // Walks back from the free column, moving each row one step along the path. For costs {1, 2}
    // and {1, 3}, row 1 first holds column 1; adding row 2 moves row 1 to column 2, for a total of
    // 3 instead of 4.
    do {
      const int j1 = way[static_cast<std::size_t>(j0)];
      p[static_cast<std::size_t>(j0)] = p[static_cast<std::size_t>(j1)];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<int> assignment(static_cast<std::size_t>(n), -1);
  for (int j = 1; j <= n; ++j) {
    const int row = p[static_cast<std::size_t>(j)];
    if (row != 0) assignment[static_cast<std::size_t>(row - 1)] = j - 1;
  }
  return assignment;
}

std::vector<int> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
  if (scores.empty()) return {};
  const std::size_t rows = scores.size(), columns = scores.front().size();
  if (columns == 0) return std::vector<int>(rows, -1);

  double maximum = -std::numeric_limits<double>::infinity(), minimum = std::numeric_limits<double>::infinity();
  bool anyFinite = false;
  // A row shorter than the first has no score for the columns it lacks.
  const auto scoreAt = [&](std::size_t r, std::size_t c) {
    return c < scores[r].size() ? scores[r][c] : std::numeric_limits<double>::quiet_NaN();
  };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double score = scoreAt(r, c);
      if (!std::isfinite(score)) continue;
      anyFinite = true;
      maximum = std::max(maximum, score);
      minimum = std::min(minimum, score);
    }
  }
  if (!anyFinite) maximum = 0;
  // A missing or non-finite score ranks one below the worst real one: with 0.9, 0.2 and NaN the
  // fill is -0.8 and the costs are 0, 700000 and 1700000. Such a pair can still be assigned.
  const double fill = anyFinite ? minimum - 1 : -1;

  const std::size_t n = std::max(rows, columns);
  // Padding cells stay at 0, the same for each real row or column, so they don't sway the choice.
  std::vector<std::int64_t> cost(n * n, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double score = scoreAt(r, c);
      const double value = std::isfinite(score) ? score : fill;
      // Subtracting from the maximum makes the best score cost 0 and none negative. Scores are
      // told apart to about six decimals.
      cost[r * n + c] = std::llround((maximum - value) * 1000000.0);
    }
  }
  const std::vector<int> solved = solve(cost, static_cast<int>(n));
  std::vector<int> assignment(rows, -1);
  for (std::size_t r = 0; r < rows; ++r) {
    const int column = solved[r];
    // With 3 rows and 2 columns, one row lands in the padding column and gets -1.
    assignment[r] = column >= 0 && static_cast<std::size_t>(column) < columns ? column : -1;
  }
  return assignment;
}

}  // namespace corvane
