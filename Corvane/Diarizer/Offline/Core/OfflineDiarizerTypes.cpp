/*
 * Reads one window's speaker weights from whichever form a segmentation holds, and counts clusters
 * from a VBx result's prior weights or from its responsibilities.
 */
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"

#include <set>

namespace corvane {

MatrixView<const float> SegmentationOutput::weights(std::size_t chunk, Matrix<float>& scratch) const {
  // This view leaves `scratch` untouched; the packed branch returns a view into `scratch`, which
  // holds only until `scratch` is next refilled.
  if (chunk < speakerWeights.extent(0)) return speakerWeights[chunk];
  if (chunk < activity.windowCount()) {
    activity.window(chunk, scratch);
    return scratch;
  }
  return {};
}

int VBxOutput::activeClusterCount() const {
  if (pi.empty()) return numClusters;
  int active = 0;
  for (double weight : pi) active += weight > activeClusterEpsilon ? 1 : 0;
  return active;
}

int VBxOutput::assignedClusterCount() const {
  std::set<std::size_t> columns;
  for (const std::vector<double>& row : gamma) {
    if (row.empty()) continue;
    std::size_t best = 0;
    for (std::size_t c = 1; c < row.size(); ++c) {
      if (row[c] > row[best]) best = c;
    }
    columns.insert(best);
  }
  return columns.empty() ? activeClusterCount() : static_cast<int>(columns.size());
}

}  // namespace corvane
