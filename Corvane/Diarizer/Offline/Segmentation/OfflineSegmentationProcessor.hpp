#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"
#include "Corvane/Diarizer/Offline/Utils/Signposter.hpp"
#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// What a chunk handler wants next: more chunks, or none (processing goes on).
enum class SegmentationChunkContinuation { continue_, stop };
// Called on the processing thread, once per window in order, before the next one is
// decoded.
using SegmentationChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

// Runs the powerset segmentation model over a whole recording in overlapping windows
// ("audio" [n, 1, window] → "segments" [n, frames, classes], up to 32 windows per
// prediction) and decodes every frame into log-probabilities and the 0/1 activity of
// the model's local speakers (`decodeSegmentation`). The speakers and their powerset
// come from the class count the model declares; three speakers, up to three at a time,
// when it declares none that a powerset gives.
class OfflineSegmentationProcessor {
 public:
  static constexpr int maxBatchWindows = 32;

  OfflineSegmentationProcessor();

  // Throws OfflineDiarizationError::noSpeechDetected for an empty source,
  // processingFailed for an output without arrays, of a rank other than 2 or 3, or
  // whose frame or class count changes between predictions,
  // platform::net::CancellationError when the thread's task is cancelled (checked
  // before every batch and prediction), and the source's, pool's and model's errors.
  // A model whose output holds fewer windows than it was given (a rank-2 output)
  // has the rest of the batch predicted one window at a time. Without
  // `keepLogProbabilities` the output's log-probabilities stay empty (each chunk
  // still carries its window's), so that a caller that needs only the activity does
  // not hold the whole recording's frames × classes. With `ActivityStorage::bits` the
  // output's activity is packed into `activity` (one bit per weight) and its
  // `speakerWeights` stay empty; each chunk still carries its window's as floats.
  enum class ActivityStorage { floats, bits };
  SegmentationOutput process(const AudioSampleSource& audioSource, const platform::ml::MLModel& segmentationModel,
                             const OfflineDiarizerConfig& config, const SegmentationChunkHandler& chunkHandler = {},
                             bool keepLogProbabilities = true,
                             ActivityStorage activityStorage = ActivityStorage::floats);

  // The local speakers of each powerset class, by class index, for a model that
  // declares no usable class count.
  const std::vector<std::vector<int>>& powerset() const { return powerset_; }

 private:
  class Run;

  AppLogger logger_;
  Signposter signposter_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::vector<std::vector<int>> powerset_;
};

}  // namespace corvane
