#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "Corvane/VAD/VadConfig.hpp"

namespace corvane::VadSpeechSegmentation {

// Samples [start, end) of one stretch of speech.
struct SampleRange {
  int64_t start;
  int64_t end;
  bool operator==(const SampleRange&) const = default;
};

// Speech ranges of a recording from its per-chunk probabilities (chunk i starts at
// sample i × 4,096): hysteresis between `threshold` and the configuration's negative
// threshold, a minimum silence to end and a minimum length to keep a range, splits of
// over-long ranges at the best silence seen, then padding shared between close
// neighbours, all clamped to 0...audioLengthSamples. `config` must be valid.
std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities, int64_t audioLengthSamples,
                                                  float threshold, const VadSegmentationConfig& config);

}  // namespace corvane::VadSpeechSegmentation
