/*
 * Turns the window durations from seconds into sample counts, checks them against the model's
 * input limit and derives the batch recognizer's configuration. The conversions saturate, so
 * `validate` can measure even absurd durations before rejecting them. The `applying` methods
 * return changed copies and leave the original as it was.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
  // A chunk of 11 s gives a hypothesis of 1 s, one of 1.5 s gives 0.75 s. The contexts keep their
  // 2 s defaults, so a chunk above 11 s is rejected by `validate`.
  return {.chunkSeconds = chunkDuration,
          .hypothesisChunkSeconds = std::min(chunkDuration * 0.5, 1.0),
          .confirmationThreshold = confirmationThreshold};
}

int64_t SlidingWindowAsrConfig::chunkSamples() const { return SampleArithmetic::truncated(chunkSeconds * sampleRate); }

int64_t SlidingWindowAsrConfig::leftContextSamples() const {
  return SampleArithmetic::truncated(leftContextSeconds * sampleRate);
}

int64_t SlidingWindowAsrConfig::rightContextSamples() const {
  return SampleArithmetic::truncated(rightContextSeconds * sampleRate);
}

int64_t SlidingWindowAsrConfig::windowSamples() const {
  // Each part is at most 2^63 - 1 after saturation; their sum saturates too.
  const int64_t parts[] = {leftContextSamples(), chunkSamples(), rightContextSamples()};
  int64_t sum = 0;
  for (int64_t part : parts) {
    // The test is done by subtraction because adding first could overflow. Parts that are not
    // positive skip it, since subtracting a negative part from the maximum would itself overflow.
    if (part > 0 && sum > std::numeric_limits<int64_t>::max() - part) return std::numeric_limits<int64_t>::max();
    sum += part;
  }
  return sum;
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
  // A caller's `tdtConfig` replaces this whole block; fields are not merged one by one.
  const TdtConfig tdt = tdtConfig.value_or(TdtConfig{.includeTokenDuration = true,
                                                     .maxSymbolsPerStep = 10,
                                                     .durationBins = {0, 1, 2, 3, 4},
                                                     .blankId = 8192,
                                                     .boundarySearchFrames = 20,
                                                     .maxTokensPerChunk = 150,
                                                     .consecutiveBlankLimit = 5});
  return ASRConfig(static_cast<int>(sampleRate), tdt, 1024, 4, true, 480000, true, false, true, 1.5);
}

void SlidingWindowAsrConfig::validate() const {
  const auto invalid = SlidingWindowAsrError::invalidConfiguration;
  // Finiteness is tested first, so the sample count is taken only of a real number. A chunk of
  // 0.00005 s is 0.8 samples, truncates to 0 and is rejected.
  requireField(std::isfinite(chunkSeconds) && chunkSamples() >= 1, "chunkSeconds",
               "must be finite and last at least one sample", invalid);
  requireField(std::isfinite(leftContextSeconds) && leftContextSeconds >= 0, "leftContextSeconds",
               "must be finite and not negative", invalid);
  requireField(std::isfinite(rightContextSeconds) && rightContextSeconds >= 0, "rightContextSeconds",
               "must be finite and not negative", invalid);
  const int64_t window = windowSamples();
  // The limit is inclusive: 2 + 11 + 2 s is 240,000 samples and passes, while a 12 s chunk gives
  // 256,000 and throws.
  if (window > maximumWindowSamples) {
    const double sum = leftContextSeconds + chunkSeconds + rightContextSeconds;
    throw invalid("leftContextSeconds + chunkSeconds + rightContextSeconds = " + StringUtils::shortestDecimal(sum) +
                  "s (" + std::to_string(window) + " samples) exceeds the model's maximum input of " +
                  StringUtils::shortestDecimal(static_cast<double>(maximumWindowSamples) / sampleRate) + "s (" +
                  std::to_string(maximumWindowSamples) + " samples at 16 kHz)");
  }
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applyingTdtConfig(const TdtConfig& tdt) const {
  SlidingWindowAsrConfig copy = *this;
  copy.tdtConfig = tdt;
  return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applyingLanguage(const std::optional<Language>& hint) const {
  SlidingWindowAsrConfig copy = *this;
  // An empty hint clears an earlier language.
  copy.language = hint;
  return copy;
}

}  // namespace corvane
