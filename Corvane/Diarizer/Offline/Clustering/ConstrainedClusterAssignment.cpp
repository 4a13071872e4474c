/*
 * Gathers rows by chunk number, solves each chunk's score matrix on its own, and writes the chosen
 * columns back at the rows' original positions.
 */
#include "Corvane/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

#include <algorithm>
#include <map>

#include "Corvane/Diarizer/HungarianAssignment.hpp"

namespace corvane {

std::vector<int> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                      const std::vector<std::int64_t>& chunkIndices) {
  std::vector<int> result(scores.size(), unassigned);
  // Rows of one chunk need not be adjacent: chunk indices 7, 3, 7 give 3 → {1} and 7 → {0, 2}.
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  const std::size_t rows = std::min(scores.size(), chunkIndices.size());
  for (std::size_t row = 0; row < rows; ++row) groups[chunkIndices[row]].push_back(row);
  for (const auto& [chunk, members] : groups) {
    std::vector<std::vector<double>> groupScores;
    groupScores.reserve(members.size());
    for (std::size_t row : members) groupScores.push_back(scores[row]);
    const std::vector<int> columns = HungarianAssignment::maxScoreAssignment(groupScores);
    // Entry i of `columns` belongs to row members[i]; any negative column becomes -2.
    for (std::size_t i = 0; i < members.size(); ++i) result[members[i]] = columns[i] < 0 ? unassigned : columns[i];
  }
  return result;
}

}  // namespace corvane
