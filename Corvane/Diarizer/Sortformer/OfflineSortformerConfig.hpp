#pragma once
#include <cstdint>

#include "Corvane/Diarizer/Sortformer/SortformerVariant.hpp"

namespace corvane {

// The offline Sortformer model's fixed window geometry: windows of 384 output frames
// of 8 mel frames, consecutive windows sharing `overlapOutputFrames` output frames.
struct OfflineSortformerConfig {
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  std::int64_t overlapOutputFrames = 100;
  static constexpr std::int64_t windowOutputFrames = 384;
  static constexpr std::int64_t subsamplingFactor = 8;
  static constexpr std::int64_t numSpeakers = 4;
  static constexpr std::int64_t melFeatures = 128;
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t melWindow = 400;
  static constexpr std::int64_t melStride = 160;

  static OfflineSortformerConfig offlineV2_1() { return {}; }

  // 0.08 s, in single precision.
  float frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  static constexpr std::int64_t windowMelFrames() { return windowOutputFrames * subsamplingFactor; }
};

}  // namespace corvane
