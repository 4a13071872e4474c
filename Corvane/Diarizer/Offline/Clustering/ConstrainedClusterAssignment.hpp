#pragma once
#include <cstdint>
#include <vector>

namespace corvane {

// Two local speakers of one chunk are different people: within each chunk every
// embedding gets a distinct cluster, with the largest total score
// (HungarianAssignment); across chunks clusters are shared freely.
struct ConstrainedClusterAssignment {
  static constexpr int unassigned = -2;

  // `scores`: one row per embedding, one score per cluster (higher is better);
  // `chunkIndices`: the chunk of each row. Returns each row's cluster, or -2 for a
  // row its chunk leaves without one (more local speakers than clusters). Rows
  // beyond the shorter of the two lists stay at -2.
  static std::vector<int> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices);
};

}  // namespace corvane
