#pragma once

#include <cstdint>
#include <filesystem>

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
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

// The width of the multilingual encoder's projected frames that the projection-fed decode
// models take.
inline constexpr int64_t projectionWidth = 640;

// A multilingual variant: "Encoder", "Tokenizer" and "Metadata" required; "Decoder",
// "Joint", the fused decoders ("Fused decoder with argmax", "Fused decoder on the
// projection", "Fused decoder": the first present loads) and the "Batched joint" of the
// speculative path optional. A model may lie beside its compiled name as a package
// ("decoder.mlpackage"), compiled on first use. The files lie under `variantPath` of the
// repository folder ("latin/1120ms"); a loader handed the variant folder itself passes an
// empty path. Contracts in `config`'s geometry (the 1120 ms model's by default).
ModelBundlePlan multilingualPlan(
    const std::filesystem::path& variantPath, const NemotronMultilingualStreamingConfig& config = {},
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine);

}  // namespace NemotronModels

}  // namespace corvane
