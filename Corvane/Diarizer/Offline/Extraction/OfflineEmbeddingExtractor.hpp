#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineModelShapes.hpp"
#include "Corvane/Diarizer/Offline/Core/SegmentationChunkStream.hpp"
#include "Corvane/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelDescription.hpp"

namespace corvane {

// Turns a recording's segmentation into speaker embeddings: per window, filter-bank
// features from the FBANK model ("audio" → "fbank_features"), then per local speaker
// whose activity is large enough one embedding from the embedding model
// ("fbank_features" + "weights" → "embedding", 256 values), projected with PLDA.
// Windows go to the FBANK model and embeddings to PLDA in batches of up to 32.
class OfflineEmbeddingExtractor {
 public:
  static constexpr std::int64_t defaultWeightFrames = OfflineModelShapes::defaultWeightFrames;

  // Checks the two models' inputs and outputs and resolves the input shapes from
  // their descriptions. A model that breaks the contract is logged and refused with
  // OfflineDiarizationError::processingFailed naming what is missing.
  OfflineEmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> fbankModel,
                            std::shared_ptr<platform::ml::MLModel> embeddingModel, PLDATransform pldaTransform,
                            OfflineDiarizerConfig config);

  // The accepted (window, local speaker) pairs in stream order, local speakers by
  // index within a window. Throws the stream's and the source's errors, the models'
  // and the PLDA transform's, OfflineDiarizationError::processingFailed for batch
  // size mismatches, and platform::net::CancellationError when the thread's task is
  // cancelled (checked at every chunk and while waiting for one).
  std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                SegmentationChunkStream& segmentationStream);
  std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                const SegmentationOutput& segmentation);
  std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                const SegmentationOutput& segmentation);

  // Model-facing layer.
  std::shared_ptr<platform::ml::MLMultiArray> prepareFbankInput(const float* chunk, std::int64_t length) const;
  std::shared_ptr<platform::ml::MLMultiArray> prepareWeightsInput(const std::vector<float>& weights) const;
  std::vector<std::shared_ptr<platform::ml::MLMultiArray>> runFbankBatch(
      const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& audioArrays) const;
  std::shared_ptr<platform::ml::MLMultiArray> runFbankModel(
      const std::shared_ptr<platform::ml::MLMultiArray>& audioArray) const;
  std::vector<float> runEmbeddingModel(const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
                                       const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const;
  void performEmbeddingWarmup() const;
  // The embedding of one stretch of the recording (at most one window of it, placed
  // at the start of a zero window, weighted over its share of the frames). Throws
  // processingFailed for a span of less than one sample after clamping.
  std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

  // Shape resolution over a model's declared constraint. A flexible last dimension
  // takes the fallback count: the dimension before it is a batch or channel size,
  // not a length.
  static std::int64_t resolveElementCount(const std::optional<platform::ml::MLMultiArrayConstraint>& constraint,
                                          std::int64_t fallback);
  static std::int64_t dimensionHint(const platform::ml::MLMultiArrayConstraint& constraint);
  static std::vector<std::int64_t> sanitizedShape(const std::optional<platform::ml::MLMultiArrayConstraint>& constraint,
                                                  const std::vector<std::int64_t>& fallback);
  static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& dimensions,
                                                  const std::vector<std::int64_t>& fallback);

  const std::vector<std::int64_t>& fbankInputShape() const { return fbankInputShape_; }
  const std::vector<std::int64_t>& weightInputShape() const { return weightInputShape_; }
  std::int64_t audioSampleCount() const { return audioSampleCount_; }
  std::int64_t weightFrameCount() const { return weightFrameCount_; }
  std::int64_t modelBatchLimit() const { return modelBatchLimit_; }

 private:
  class Extraction;

  std::shared_ptr<platform::ml::MLModel> fbankModel_;
  std::shared_ptr<platform::ml::MLModel> embeddingModel_;
  PLDATransform pldaTransform_;
  OfflineDiarizerConfig config_;
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::string fbankInputName_ = "audio";
  std::string fbankOutputName_ = "fbank_features";
  std::string fbankFeatureName_ = "fbank_features";
  std::string weightInputName_ = "weights";
  std::vector<std::int64_t> fbankInputShape_;
  std::vector<std::int64_t> weightInputShape_;
  std::int64_t audioSampleCount_ = 1;
  std::int64_t weightFrameCount_ = defaultWeightFrames;
  std::int64_t modelBatchLimit_ = 32;
  std::string embeddingOutputName_ = "embedding";
};

}  // namespace corvane
