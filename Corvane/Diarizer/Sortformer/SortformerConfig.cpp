/*
 * Supplies the named Sortformer parameter sets and the rules that decide whether a set is usable.
 * A preset changes only the variant and four streaming lengths and leaves the other fields at the
 * struct's defaults. normalized returns a copy with a few lengths moved into range, whereas
 * validate alters nothing and reports a broken rule as a configuration error. Validation, the
 * chunk size and the compatibility test share one overflow-checked window calculation, so they
 * agree on which windows are representable.
 */
#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"

#include <algorithm>
#include <limits>

#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"

namespace corvane {

using ModelNames::Sortformer::Variant;

namespace {
// The four lengths have the same type, so arguments given in the wrong order would still compile.
SortformerConfig makePreset(Variant variant, std::int64_t chunkLen, std::int64_t chunkRightContext,
                            std::int64_t fifoLen, std::int64_t spkcacheUpdatePeriod) {
  SortformerConfig config;
  config.modelVariant = variant;
  config.chunkLen = chunkLen;
  config.chunkRightContext = chunkRightContext;
  config.fifoLen = fifoLen;
  config.spkcacheUpdatePeriod = spkcacheUpdatePeriod;
  return config;
}

// The chunk window in mel frames, absent when it overflows.
std::optional<std::int64_t> melWindowFrames(const SortformerConfig& config) {
  std::int64_t frames = 0, window = 0;
  // Signed overflow is undefined behaviour, hence the builtins, which return true when a result
  // does not fit. For a chunk of 6, contexts of 1 and 7 and a subsampling of 8, the window is 14 ×
  // 8 = 112.
  if (__builtin_add_overflow(config.chunkLen, config.chunkLeftContext, &frames) ||
      __builtin_add_overflow(frames, config.chunkRightContext, &frames) ||
      __builtin_mul_overflow(frames, config.subsamplingFactor, &window))
    return std::nullopt;
  return window;
}
}  // namespace

SortformerConfig SortformerConfig::default_() { return makePreset(Variant::fastV2_1, 6, 7, 40, 31); }
SortformerConfig SortformerConfig::fastV2() { return makePreset(Variant::fastV2, 6, 7, 40, 31); }
// Delegates so that the default and this preset cannot drift apart.
SortformerConfig SortformerConfig::fastV2_1() { return default_(); }
SortformerConfig SortformerConfig::balancedV2() { return makePreset(Variant::balancedV2, 6, 7, 188, 144); }
SortformerConfig SortformerConfig::balancedV2_1() { return makePreset(Variant::balancedV2_1, 6, 7, 188, 144); }
SortformerConfig SortformerConfig::highContextV2() { return makePreset(Variant::highContextV2, 340, 40, 40, 340); }
SortformerConfig SortformerConfig::highContextV2_1() { return makePreset(Variant::highContextV2_1, 340, 40, 40, 340); }
SortformerConfig SortformerConfig::efficientV2_1() { return makePreset(Variant::efficientV2_1, 25, 7, 40, 31); }

SortformerConfig SortformerConfig::preset(Variant variant) {
  switch (variant) {
    case Variant::fastV2:
      return fastV2();
    case Variant::fastV2_1:
      return fastV2_1();
    case Variant::balancedV2:
      return balancedV2();
    case Variant::balancedV2_1:
      return balancedV2_1();
    case Variant::highContextV2:
      return highContextV2();
    case Variant::highContextV2_1:
      return highContextV2_1();
    case Variant::efficientV2_1:
      return efficientV2_1();
  }
  // Reached only by a value that matches none of the cases above.
  return default_();
}

SortformerConfig SortformerConfig::normalized() const {
  SortformerConfig config = *this;
  config.chunkLen = std::max<std::int64_t>(chunkLen, 1);
  // With 3 silence frames per speaker the floor is 4 × (3 + 1) = 16.
  config.spkcacheLen = std::max(spkcacheLen, 4 * (spkcacheSilFramesPerSpk + 1));
  // Uses the chunk length already raised above. The period ends up between one chunk and the FIFO
  // plus one chunk: with a chunk of 6 and a FIFO of 40, 500 becomes 46, 2 becomes 6, and 31 stays.
  config.spkcacheUpdatePeriod = std::max(config.chunkLen, std::min(fifoLen + config.chunkLen, spkcacheUpdatePeriod));
  return config;
}

void SortformerConfig::validate() const {
  const auto invalid = SortformerError::configurationError;
  requireField(numSpeakers >= 1, "numSpeakers", "must be at least 1", invalid);
  requireField(preEncoderDims >= 1, "preEncoderDims", "must be at least 1", invalid);
  requireField(subsamplingFactor >= 1, "subsamplingFactor", "must be at least 1", invalid);
  requireField(chunkLen >= 1, "chunkLen", "must be at least 1", invalid);
  requireField(chunkLeftContext >= 0, "chunkLeftContext", "must not be negative", invalid);
  requireField(chunkRightContext >= 0, "chunkRightContext", "must not be negative", invalid);
  // Catches lengths that are each acceptable but whose combined window overflows 64 bits.
  requireField(melWindowFrames(*this).has_value(), "chunkLen", "with its contexts is too large", invalid);
  requireField(fifoLen >= 0, "fifoLen", "must not be negative", invalid);
  requireField(spkcacheSilFramesPerSpk >= 0, "spkcacheSilFramesPerSpk", "must not be negative", invalid);
  // Four speakers with 3 silence frames each need at least 16 rows.
  requireField(spkcacheLen >= numSpeakers * (spkcacheSilFramesPerSpk + 1), "spkcacheLen",
               "must hold one frame and the silence rows of every speaker", invalid);
  requireField(spkcacheUpdatePeriod >= 1, "spkcacheUpdatePeriod", "must be at least 1", invalid);
  requireField(sampleRate >= 1, "sampleRate", "must be positive", invalid);
  requireField(melWindow >= 1, "melWindow", "must be positive", invalid);
  requireField(melStride >= 1, "melStride", "must be positive", invalid);
  requireField(melFeatures >= 1, "melFeatures", "must be at least 1", invalid);
  // A NaN threshold fails both comparisons and is therefore rejected.
  requireField(predScoreThreshold > 0 && predScoreThreshold <= 1, "predScoreThreshold", "must be within (0, 1]",
               invalid);
}

float SortformerConfig::frameDurationSeconds() const {
  // Converted before dividing, because 8 × 160 / 16000 in integers would be 0 instead of 0.08.
  return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

std::int64_t SortformerConfig::chunkMelFrames() const {
  // An overflowing window saturates at the largest value instead of wrapping to a small or
  // negative size.
  return melWindowFrames(*this).value_or(std::numeric_limits<std::int64_t>::max());
}

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
  const auto mine = melWindowFrames(*this);
  // Only the total window counts, so a chunk of 6 with right context 7 matches 7 with 6 if the
  // rest is equal. Testing `mine` first matters because two absent windows would compare equal.
  return mine && mine == melWindowFrames(other) && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

}  // namespace corvane
