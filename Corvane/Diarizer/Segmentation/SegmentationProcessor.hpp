#pragma once
// Runs the speaker-segmentation model on one 10-second chunk of 16 kHz audio and turns
// its per-frame powerset class scores into per-frame activity of three local speakers.
// Classes: 0 nobody; 1, 2, 3 speaker 0, 1, 2 alone; 4 speakers 0+1; 5 0+2; 6 1+2.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

class SegmentationProcessor {
 public:
  static constexpr int64_t speakerCount = 3;
  static constexpr int64_t powersetClassCount = 7;

  // segments[batch][frame][speaker], one batch, each value 0.0 or 1.0.
  using Segments = std::vector<std::vector<std::vector<float>>>;
  struct Result {
    Segments segments;
    platform::ml::MLDictionaryFeatureProvider featureProvider;  // the prediction's outputs
  };

  SegmentationProcessor();

  // One prediction on the first `chunkSize` samples of `audioChunk` (padded with
  // silence when it is shorter). Throws the model's error unchanged, and
  // DiarizerError: memoryAllocationFailed for the input array, processingFailed when
  // "segments" is missing or is not [1, F, C ≤ 7] 32-bit floats with rows laid out densely.
  Result getSegments(std::span<const float> audioChunk, const platform::ml::MLModel& segmentationModel,
                     int64_t chunkSize) const;

 private:
  Segments processSegmentsOptimized(const platform::ml::MLMultiArray& output) const;
  Segments powersetConversionOptimized(const Segments& scores) const;
  static Segments powersetConversionFallback(const Segments& scores);

  AppLogger logger_{"Segmentation"};
  // Shared by copies: the operations used keep no per-call state.
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace corvane
