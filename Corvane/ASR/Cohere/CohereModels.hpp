#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The two cache-external decoders: v2 takes a self-attention mask over all 108
// positions, v1 one over the positions filled so far.
enum class CohereDecoderVariant { v2, v1 };

std::string_view cohereDecoderVariantName(CohereDecoderVariant variant);
const std::string& cohereDecoderCompiledFileName(CohereDecoderVariant variant);
inline bool cohereUsesStaticSelfMask(CohereDecoderVariant variant) { return variant == CohereDecoderVariant::v2; }

using CohereVocabulary = std::unordered_map<int64_t, std::string>;

// The encoder, the decoder of one variant and the vocabulary, owned by the caller and
// passed whole to every transcription. Copies share the models.
struct CohereLoadedModels {
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::shared_ptr<platform::ml::MLModel> decoder;
  CohereVocabulary vocabulary;
  CohereDecoderVariant decoderVariant = CohereDecoderVariant::v2;

  // The data type the decoder declares for "k_cache_0", its caches' and masks' type;
  // float16 when it declares none.
  platform::ml::MLMultiArrayDataType cacheDataType() const;
};

namespace CohereModels {

// The repository's bundle for a decoder variant: "Encoder", "Decoder" and "Vocabulary",
// the models with the given compute units. The registry's required sets come from it.
ModelBundlePlan bundlePlan(CohereDecoderVariant variant, platform::ml::MLComputeUnits computeUnits =
                                                             platform::ml::MLComputeUnits::cpuAndNeuralEngine);

// Loads "cohere_encoder.mlmodelc" from `encoderDir`, the variant's decoder from
// `decoderDir` and "vocab.json" from `vocabDir` (the folders may be one). A missing
// decoder is CohereAsrError::modelNotFound before anything loads; a decoder without the
// input "k_cache_0" is decodingFailed; a model that does not fit its contract in
// `bundlePlan(variant)` is DownloadError::incompatibleModel naming the tensor; the model
// runtime's errors pass through.
CohereLoadedModels load(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                        const std::filesystem::path& vocabDir, CohereDecoderVariant variant,
                        platform::ml::MLComputeUnits computeUnits);

// "vocab.json" of `folder`: an object from decimal ids to pieces (other keys skipped).
// Read and JSON errors pass through; another shape is modelNotFound "Invalid vocab.json
// format".
CohereVocabulary loadVocabulary(const std::filesystem::path& folder);

}  // namespace CohereModels

}  // namespace corvane
