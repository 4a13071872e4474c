#pragma once
#include <cstdint>
#include <optional>

// Enumerations and records of the model families that choose file names: the
// catalogue of names (ModelNames) turns them into bundle names.
namespace corvane {

enum class CanaryPrecision { int4, fp16, int8 };
enum class UnifiedEncoderPrecision { int8, fp16 };
enum class PocketTtsPrecision { fp16, int8 };
enum class PocketTtsModelPlacement { gpu, ane, aneState };

namespace ModelNames::Sortformer {
enum class ModelPrecision { fp16, palettized };
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
}  // namespace ModelNames::Sortformer

// The Sortformer diarizer's streaming parameters.
struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  std::int64_t numSpeakers = 0;
  std::int64_t preEncoderDims = 0;
  std::int64_t subsamplingFactor = 0;
  std::int64_t chunkLen = 0;
  std::int64_t chunkLeftContext = 0;
  std::int64_t chunkRightContext = 0;
  std::int64_t fifoLen = 0;
  std::int64_t spkcacheLen = 0;
  std::int64_t spkcacheUpdatePeriod = 0;
  std::int64_t spkcacheSilFramesPerSpk = 0;
  bool debugMode = false;
  std::int64_t sampleRate = 0;
  std::int64_t melWindow = 0;
  std::int64_t melStride = 0;
  std::int64_t melFeatures = 0;
  float silenceThreshold = 0;
  float predScoreThreshold = 0;
  float scoresBoostLatest = 0;
  float strongBoostRate = 0;
  float weakBoostRate = 0;
  float minPosScoresRate = 0;
  std::int64_t maxIndex = 0;
};

}  // namespace corvane
