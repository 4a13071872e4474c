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
// three local speakers.
class OfflineSegmentationProcessor {
 public:
  static constexpr int maxBatchWindows = 32;

  OfflineSegmentationProcessor();

  // Throws OfflineDiarizationError::noSpeechDetected for an empty source,
  // processingFailed for an output without arrays or of a rank other than 2 or 3,
  // platform::net::CancellationError when the thread's task is cancelled (checked
  // before every batch and prediction), and the source's, pool's and model's errors.
  // A model whose output holds fewer windows than it was given (a rank-2 output)
  // has the rest of the batch predicted one window at a time.
  SegmentationOutput process(const AudioSampleSource& audioSource, const platform::ml::MLModel& segmentationModel,
                             const OfflineDiarizerConfig& config, const SegmentationChunkHandler& chunkHandler = {});

  // The local speakers of each powerset class, by class index.
  const std::vector<std::vector<int>>& powerset() const { return powerset_; }

 private:
  AppLogger logger_;
  Signposter signposter_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::vector<std::vector<int>> powerset_;
};

}  // namespace corvane
