#pragma once
#include <cstdint>
#include <vector>

namespace corvane {

// Exact minimum-cost assignment (the Hungarian method with row and column
// potentials) and its front end for rectangular matrices of scores. Used by the
// offline diarizer's per-chunk speaker assignment and by the diarization error rate.
struct HungarianAssignment {
  // `costSquare`: n × n costs, row-major, lower is better, small enough that
  // potentials stay far inside the 64-bit range. Returns the column of each row;
  // equal reduced costs go to the lower column. n = 0 gives an empty list.
  static std::vector<int> solve(const std::vector<std::int64_t>& costSquare, int n);

  // Rows (items) to distinct columns (targets) with the largest total score;
  // non-finite scores count as worse than every finite one. Scores count to six
  // decimal places. Returns the column of each row, or -1 for a row left without
  // one. The first row's length is the number of columns; a shorter row has
  // no score (the worst) for the columns it lacks.
  static std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores);
};

}  // namespace corvane
