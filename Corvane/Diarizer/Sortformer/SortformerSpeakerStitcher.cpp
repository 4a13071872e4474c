/*
 * Matches the speaker slots of one window to the global slots by exhaustive search. A matrix first
 * collects, for each pair of slots, the product of their probabilities summed over the frames; a
 * recursive walk over the permutations then finds the pairing with the largest sum. The winner
 * maps global to window slots and is inverted before it is returned. The walk scores n!
 * assignments, so the speaker count has to stay small.
 */
#include "Corvane/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"

#include <limits>
#include <numeric>
#include <utility>

#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

namespace {

// Depth-first over the assignments from the identity (swap d with d + i), keeping
// the first one with the largest total agreement.
void searchAssignments(std::vector<std::size_t>& assignment, std::size_t depth, const Matrix<float>& similarity,
                       float& best, std::vector<std::size_t>& bestAssignment) {
  const std::size_t n = assignment.size();
  if (depth == n) {
    float total = 0;
    for (std::size_t g = 0; g < n; ++g) total += similarity(g, assignment[g]);
    // The strict comparison lets the first of several equal totals win. The identity is visited
    // first, so an all-zero similarity matrix yields the identity.
    if (total > best) {
      best = total;
      bestAssignment = assignment;
    }
    return;
  }
  for (std::size_t i = 0; depth + i < n; ++i) {
    std::swap(assignment[depth], assignment[depth + i]);
    searchAssignments(assignment, depth + 1, similarity, best, bestAssignment);
    // Undoing the swap gives the next i the same starting order; without it some permutations
    // would repeat and others be missed.
    std::swap(assignment[depth], assignment[depth + i]);
  }
}

}  // namespace

std::vector<std::int64_t> SortformerSpeakerStitcher::alignment(std::span<const float> global,
                                                               std::span<const float> window, std::int64_t frames,
                                                               std::int64_t numSpeakers) {
  std::vector<std::int64_t> identity(static_cast<std::size_t>(std::max<std::int64_t>(numSpeakers, 0)));
  std::iota(identity.begin(), identity.end(), 0);
  if (frames <= 0 || numSpeakers <= 0) return identity;
  const auto n = static_cast<std::size_t>(numSpeakers);
  const auto needed = static_cast<std::size_t>(frames) * n;
  if (global.size() < needed || window.size() < needed) return identity;

  Matrix<float> similarity({n, n});
  for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f)
    for (std::size_t g = 0; g < n; ++g) {
      const float value = global[f * n + g];
      if (value == 0) continue;
      for (std::size_t w = 0; w < n; ++w) similarity(g, w) += value * window[f * n + w];
    }

  std::vector<std::size_t> assignment(n);
  std::iota(assignment.begin(), assignment.end(), 0);
  std::vector<std::size_t> best = assignment;
  float bestTotal = std::numeric_limits<float>::lowest();
  searchAssignments(assignment, 0, similarity, bestTotal, best);
  std::vector<std::int64_t> result(n);
  // Inverts the mapping: best = {1, 2, 0} gives result = {2, 0, 1}, since window slot 1 belongs to
  // global slot 0.
  for (std::size_t g = 0; g < n; ++g) result[best[g]] = static_cast<std::int64_t>(g);
  return result;
}

}  // namespace corvane
