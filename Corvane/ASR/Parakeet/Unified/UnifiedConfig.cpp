/*
 * Checks each field of a unified configuration against its range, in declaration order, so that
 * later arithmetic can neither overflow nor divide by zero.
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <limits>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"

namespace corvane {

void UnifiedConfig::validate() const {
  // Builds the error for requireField, so a broken rule surfaces as an ASRError.
  const auto invalid = [](const std::string& rule) {
    return ASRError::processingFailed("Invalid unified configuration: " + rule);
  };
  // Bounds that keep every derived size (window samples, milliseconds) inside 64 bits.
  constexpr int64_t maxFrames = int64_t{1} << 20;
  // Even the largest latency product, 2^21 frames × 2^24 samples × 1000, is about 3.5 × 10^16 and
  // far below the 64-bit limit of about 9.2 × 10^18.
  constexpr int64_t maxSize = int64_t{1} << 24;
  requireField(leftFrames >= 0 && leftFrames <= maxFrames, "leftFrames", "must be within [0, 2^20]", invalid);
  requireField(chunkFrames > 0 && chunkFrames <= maxFrames, "chunkFrames", "must be within [1, 2^20]", invalid);
  requireField(rightFrames >= 0 && rightFrames <= maxFrames, "rightFrames", "must be within [0, 2^20]", invalid);
  // Zero is excluded because latencyMs() divides by the sample rate, and the batch layout divides
  // by frameSamples.
  requireField(sampleRate > 0 && sampleRate <= maxSize, "sampleRate", "must be within [1, 2^24]", invalid);
  requireField(frameSamples > 0 && frameSamples <= maxSize, "frameSamples", "must be within [1, 2^24]", invalid);
  requireField(melFeatures > 0 && melFeatures <= maxSize, "melFeatures", "must be within [1, 2^24]", invalid);
  requireField(decoderLayers > 0 && decoderLayers <= maxSize, "decoderLayers", "must be within [1, 2^24]", invalid);
  requireField(decoderHidden > 0 && decoderHidden <= maxSize, "decoderHidden", "must be within [1, 2^24]", invalid);
  requireField(blankIdx >= 0 && blankIdx <= std::numeric_limits<int32_t>::max(), "blankIdx",
               "must fit a 32-bit token id", invalid);
  requireField(maxSymbolsPerFrame >= 0 && maxSymbolsPerFrame <= maxSize, "maxSymbolsPerFrame",
               "must be within [0, 2^24]", invalid);
}

}  // namespace corvane
