/*
 * Builds recognizer configurations and the two shared presets. Each ASRConfig, including a copy
 * for another decoder shape, goes through the one constructor, so its corrections are applied
 * again. The presets are made on first use and then handed out by reference.
 */
#include "Corvane/ASR/Parakeet/ASRConfig.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

const TdtConfig& TdtConfig::default_() {
  static const TdtConfig preset{};
  return preset;
}

// NaN needs its own test because every comparison with it is false, so the check against 0.5 alone
// would let it through.
ASRConfig::ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                     bool streamingEnabled, int64_t streamingThreshold, bool melChunkContext,
                     bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds)
    : sampleRate(sampleRate),
      tdtConfig(std::move(tdtConfig)),
      encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(std::max(1, parallelChunkConcurrency)),
      streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold),
      melChunkContext(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration),
      seamGapRepair(seamGapRepair),
      seamGapRepairMinGapSeconds(std::isnan(seamGapRepairMinGapSeconds) || seamGapRepairMinGapSeconds < 0.5
                                     ? 0.5
                                     : seamGapRepairMinGapSeconds) {}

// The fields are const, so a changed copy has to be built anew, with each value passed on by
// position. A field left out here would fall back to its default.
ASRConfig ASRConfig::withDecoderShape(int blankId, int hiddenSize) const {
  TdtConfig decoder = tdtConfig;
  decoder.blankId = blankId;
  return ASRConfig(sampleRate, std::move(decoder), hiddenSize, parallelChunkConcurrency, streamingEnabled,
                   streamingThreshold, melChunkContext, dualDecodeArbitration, seamGapRepair,
                   seamGapRepairMinGapSeconds);
}

const ASRConfig& ASRConfig::default_() {
  static const ASRConfig preset{};
  return preset;
}

}  // namespace corvane
