#pragma once

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The bundles of the Nemotron streaming recognizers: the files of a variant and what the
// engines feed each model and read from it. The shapes follow the variant's geometry
// (its "metadata.json"), so a loader builds the plan again once it has read that file.
namespace NemotronModels {

// The English variant of a chunk size: "Encoder" (the 8-bit one), "Decoder", "Joint" and
// "Tokenizer" required, the "Fused decoder" optional; contracts in `config`'s geometry
// (the 2240 ms model's by default).
ModelBundlePlan streamingPlan(
    NemotronChunkSize chunkSize,
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine,
    const NemotronStreamingConfig& config = {});

}  // namespace NemotronModels

}  // namespace corvane
