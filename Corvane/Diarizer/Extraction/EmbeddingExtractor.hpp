#pragma once
// Speaker embeddings from the embedding model: given one chunk of audio and one frame
// mask per local speaker, one 256-value embedding per mask, computed only from the
// frames the mask selects.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

class EmbeddingExtractor {
 public:
  static constexpr int64_t waveformSamples = 160000;  // one row of the "waveform" input
  static constexpr int64_t embeddingSize = 256;

  explicit EmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> embeddingModel);

  // One embedding per mask, in order. A mask whose values sum below
  // `minActivityThreshold` gets 256 zeros without a prediction, and so does a
  // prediction without an "embedding" output. The audio fills row 0 of the waveform,
  // repeated when shorter than 160,000 samples; each mask fills row 0 of the mask input
  // over the frames that cover real audio, repeated up to its length. Throws the
  // model's error unchanged, and DiarizerError: memoryAllocationFailed for the input
  // arrays, processingFailed for an "embedding" output of fewer than 256 values.
  std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                const std::vector<std::vector<float>>& masks,
                                                float minActivityThreshold) const;

 private:
  void fillWaveformBuffer(std::span<const float> audio, platform::ml::MLMultiArray& buffer) const;
  std::vector<float> extractEmbeddingOptimized(const std::shared_ptr<platform::ml::MLMultiArray>& from,
                                               int64_t speakerIndex) const;

  std::shared_ptr<platform::ml::MLModel> wespeakerModel_;
  AppLogger logger_{"EmbeddingExtractor"};
  ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace corvane
