#include "Corvane/ASR/Cohere/CohereModels.hpp"

#include <system_error>

#include "Corvane/ASR/Cohere/CohereAsrError.hpp"
#include "Corvane/ASR/Cohere/CohereModelNames.hpp"
#include "Corvane/ASR/Tokenizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;

namespace {

const AppLogger& cohereModelsLogger() {
  static const AppLogger instance("CoherePipeline");
  return instance;
}

}  // namespace

std::string_view cohereDecoderVariantName(CohereDecoderVariant variant) {
  return variant == CohereDecoderVariant::v2 ? "v2" : "v1";
}

const std::string& cohereDecoderCompiledFileName(CohereDecoderVariant variant) {
  return variant == CohereDecoderVariant::v2 ? ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile
                                             : ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
}

MLMultiArrayDataType CohereLoadedModels::cacheDataType() const {
  const auto& inputs = decoder->modelDescription().inputDescriptionsByName;
  const auto found = inputs.find("k_cache_0");
  if (found == inputs.end() || !found->second.multiArrayConstraint) return MLMultiArrayDataType::float16;
  return found->second.multiArrayConstraint->dataType;
}

ModelBundlePlan CohereModels::bundlePlan(CohereDecoderVariant variant, MLComputeUnits computeUnits) {
  ModelBundlePlan plan{Repo::cohereTranscribeCoreml};
  plan.logCategory = "CoherePipeline";
  plan.files = {
      {"Encoder", ModelNames::CohereTranscribe::encoderCompiledFile, BundleFile::Kind::compiledModel,
       BundleFile::Need::required, computeUnits},
      {"Decoder", cohereDecoderCompiledFileName(variant), BundleFile::Kind::compiledModel, BundleFile::Need::required,
       computeUnits},
      {"Vocabulary", ModelNames::CohereTranscribe::vocab, BundleFile::Kind::vocabulary, BundleFile::Need::required}};
  return plan;
}

CohereVocabulary CohereModels::loadVocabulary(const fs::path& folder) {
  try {
    CohereVocabulary vocabulary = Tokenizer(folder / ModelNames::CohereTranscribe::vocab).vocabulary();
    cohereModelsLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
  } catch (const Tokenizer::FormatError&) {
    throw CohereAsrError::modelNotFound("Invalid vocab.json format");
  }
}

CohereLoadedModels CohereModels::load(const fs::path& encoderDir, const fs::path& decoderDir, const fs::path& vocabDir,
                                      CohereDecoderVariant variant, MLComputeUnits computeUnits) {
  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
  const fs::path encoderPath = encoderDir / ModelNames::CohereTranscribe::encoderCompiledFile;
  const fs::path decoderPath = decoderDir / cohereDecoderCompiledFileName(variant);
  std::error_code ignored;
  if (!fs::exists(decoderPath, ignored)) {
    throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                        " (variant: " + std::string(cohereDecoderVariantName(variant)) + ").");
  }
  CohereLoadedModels models;
  models.decoderVariant = variant;
  cohereModelsLogger().info("Loading encoder from " + encoderPath.string());
  models.encoder = MLModel::load(encoderPath, configuration);
  cohereModelsLogger().info("Loading decoder from " + decoderPath.string());
  models.decoder = MLModel::load(decoderPath, configuration);
  if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0")) {
    throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                         " is not cache-external (missing k_cache_0).");
  }
  models.vocabulary = loadVocabulary(vocabDir);
  return models;
}

}  // namespace corvane
