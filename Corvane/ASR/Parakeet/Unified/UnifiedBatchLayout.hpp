#pragma once
#include <cstdint>
#include <vector>

#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace corvane {

// Where the batch recognizer's 15-second windows lie over a clip: windows of the
// largest whole number of frames within 15 s, overlapping by 2 s (at most half a
// window) on the frame grid, the last one reaching the end.
struct UnifiedBatchLayout {
  UnifiedConfig config;

  int64_t windowSamples() const;
  int64_t overlapSamples() const;
  // The first sample of each window; none for an empty clip.
  std::vector<int64_t> chunkStarts(int64_t totalSamples) const;
};

}  // namespace corvane
