#pragma once
#include <cstdint>
#include <vector>

#include "Corvane/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The bundle of the end-of-utterance streaming recognizer: the files of a chunk size's
// repository and what the engine feeds each model and reads from it.
namespace EouModels {

// The encoder's channel and time caches, the same for every chunk size.
inline const std::vector<int64_t> channelCacheShape{17, 1, 70, 512};
inline const std::vector<int64_t> timeCacheShape{17, 1, 512, 8};

// A chunk size's bundle: "Encoder", "Decoder", "Joint" and "Vocabulary" required, the
// "Fused decoder" optional (loaded only when switched on); the encoder's contract takes
// the chunk size's mel frames and pre-encode cache.
ModelBundlePlan bundlePlan(StreamingChunkSize chunkSize, platform::ml::MLComputeUnits computeUnits =
                                                             platform::ml::MLComputeUnits::cpuAndNeuralEngine);

}  // namespace EouModels

}  // namespace corvane
