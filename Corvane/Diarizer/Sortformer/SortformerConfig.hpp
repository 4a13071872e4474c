#pragma once
#include <cstdint>
#include <optional>

#include "Corvane/Diarizer/Sortformer/SortformerVariant.hpp"

namespace corvane {

// The Sortformer diarizer's streaming geometry (chunk core and contexts in
// diarization frames, FIFO and speaker-cache sizes), its mel front end and its
// cache-compression constants. A diarization frame is `subsamplingFactor` mel
// frames of `melStride` samples. The fields default to the `default_()` preset's
// values without a model variant: a hand-built configuration names no bundle.
struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  std::int64_t numSpeakers = 4;
  std::int64_t preEncoderDims = 512;
  std::int64_t subsamplingFactor = 8;
  // Core frames a chunk confirms, and its left and right (look-ahead) context.
  std::int64_t chunkLen = 6;
  std::int64_t chunkLeftContext = 1;
  std::int64_t chunkRightContext = 7;
  std::int64_t fifoLen = 40;
  std::int64_t spkcacheLen = 188;
  // Fewest frames moved from the FIFO into the cache at one spill.
  std::int64_t spkcacheUpdatePeriod = 31;
  // Rows per speaker kept for the mean silence embedding in a compressed cache.
  std::int64_t spkcacheSilFramesPerSpk = 3;
  // Prints a summary line of whole-audio processing on standard output.
  bool debugMode = false;
  std::int64_t sampleRate = 16000;
  std::int64_t melWindow = 400;
  std::int64_t melStride = 160;
  std::int64_t melFeatures = 128;
  // A frame whose probabilities sum below this is silence.
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  // Kept for callers that read it; the cache selection marks empty slots apart
  // from the indices, so no index value is reserved.
  std::int64_t maxIndex = 99999;

  static SortformerConfig default_();
  static SortformerConfig fastV2();
  static SortformerConfig fastV2_1();
  static SortformerConfig balancedV2();
  static SortformerConfig balancedV2_1();
  static SortformerConfig highContextV2();
  static SortformerConfig highContextV2_1();
  static SortformerConfig efficientV2_1();
  // The preset a variant's model was exported with.
  static SortformerConfig preset(ModelNames::Sortformer::Variant variant);

  // This configuration with chunkLen at least 1, spkcacheLen at least room for every
  // speaker's silence rows plus one, and spkcacheUpdatePeriod between chunkLen and
  // fifoLen + chunkLen.
  SortformerConfig normalized() const;
  // Throws SortformerError::configurationError naming the first field that cannot
  // work (sizes below what the geometry needs, a rate or stride of 0).
  void validate() const;

  // Seconds per diarization frame (0.08 for every preset), in single precision.
  float frameDurationSeconds() const;
  // Mel frames of a whole chunk with both contexts, and of its core.
  std::int64_t chunkMelFrames() const;
  std::int64_t coreFrames() const { return subsamplingFactor * chunkLen; }
  // Same chunk window, FIFO and cache: one model serves both. False when the window
  // does not fit a 64-bit count.
  bool isCompatible(const SortformerConfig& other) const;

  bool operator==(const SortformerConfig&) const = default;
};

}  // namespace corvane
