/*
 * Computes window size, overlap and window starts for batch recognition, rounding sizes down to
 * whole frames so that token frames line up between windows.
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"

#include <algorithm>

#include "Corvane/ASR/Shared/AudioWindows.hpp"

namespace corvane {

// With the defaults 240000 / 1280 gives 187 whole frames, or 239360 samples.
int64_t UnifiedBatchLayout::windowSamples() const {
  return config.frameSamples * (15 * config.sampleRate / config.frameSamples);
}

// By default min(119680, 32000) / 1280 is exactly 25 frames.
int64_t UnifiedBatchLayout::overlapSamples() const {
  return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

std::vector<int64_t> UnifiedBatchLayout::chunkStarts(int64_t totalSamples) const {
  if (totalSamples < 1) return {};
  std::vector<int64_t> starts;
  for (const SampleWindow& window :
       AudioWindows::overlapping(totalSamples, windowSamples(), windowSamples() - overlapSamples()))
    starts.push_back(window.start);
  return starts;
}

}  // namespace corvane
