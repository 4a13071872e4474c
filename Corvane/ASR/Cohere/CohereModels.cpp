/*
 * Describes the model files for each decoder variant and loads them. A bundle plan pairs each
 * model file with a contract of tensor names, shapes and types; loading builds the plan for the
 * chosen variant, opens the encoder and then the decoder, and checks each against its contract
 * before going on. The vocabulary comes last, and the three are returned together with the
 * variant, which later decides the form of the self-attention mask. Nothing is cached here apart
 * from the logger, so every load opens the models again.
 */
#include "Corvane/ASR/Cohere/CohereModels.hpp"

#include <system_error>

#include "Corvane/ASR/Cohere/CohereAsrConfig.hpp"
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

// Only v2 is tested for, here and in the file name below, so a further enumerator would be treated
// as v1 until both are extended.
std::string_view cohereDecoderVariantName(CohereDecoderVariant variant) {
  return variant == CohereDecoderVariant::v2 ? "v2" : "v1";
}

// The reference is to a namespace-level constant, so callers may keep it.
const std::string& cohereDecoderCompiledFileName(CohereDecoderVariant variant) {
  return variant == CohereDecoderVariant::v2 ? ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile
                                             : ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
}

// One tensor speaks for the rest: the type is read from the first key cache alone, and the other
// caches are not compared with it here.
MLMultiArrayDataType CohereLoadedModels::cacheDataType() const {
  const auto& inputs = decoder->modelDescription().inputDescriptionsByName;
  const auto found = inputs.find("k_cache_0");
  // Covers both a decoder without this input and one that declares it without an array constraint;
  // the test has to come before the constraint is dereferenced below.
  if (found == inputs.end() || !found->second.multiArrayConstraint) return MLMultiArrayDataType::float16;
  return found->second.multiArrayConstraint->dataType;
}

namespace {

// The decoder's inputs and outputs: one step, its caches out and back in.
ModelContract cohereDecoderContract(CohereDecoderVariant variant) {
  using namespace CohereAsrConfig;
  const auto int32 = MLMultiArrayDataType::int32;
  const auto half = MLMultiArrayDataType::float16;
  // Room for every position from the first step on: the caches keep the full length of maxSeqLen,
  // so their shape does not change as positions fill, whatever the variant. Only the v1
  // self-attention mask grows.
  const TensorShape cacheShape{1, numDecoderHeads, maxSeqLen, headDim};
  // v1's mask grows by a position each step: a decoder that fixes its length is a v2 one.
  const TensorSize maskLength =
      cohereUsesStaticSelfMask(variant) ? TensorSize(maxSeqLen) : TensorSize::varying("filled");
  // The hidden states and the logits have no dataType entry, so the contract names no type for
  // them, unlike the ids and the masks. Quoted dimensions such as "frames" are sizes the contract
  // leaves to the model; the numbers are fixed.
  ModelContract contract{
      .inputs = {{.name = "input_ids", .dataType = int32, .shapes = {{1, 1}}, .meaning = "the token of this step"},
                 {.name = "position_ids", .dataType = int32, .shapes = {{1, 1}}, .meaning = "the step"},
                 {.name = "encoder_hidden_states",
                  .shapes = {{1, "frames", "width"}},
                  .meaning = "the encoder's output"},
                 {.name = "cross_attention_mask",
                  .dataType = half,
                  .shapes = {{1, 1, 1, "frames"}},
                  .meaning = "0 on frames that carry audio, a large negative value elsewhere"},
                 {.name = "attention_mask",
                  .dataType = half,
                  .shapes = {{1, 1, 1, maskLength}},
                  .meaning = "0 on the positions filled so far"}},
      .outputs = {{.name = "logits", .shapes = {{1, 1, "vocabulary"}}, .meaning = "scores of the next token"}}};
  // Key caches for all layers come first, then value caches. Layer 0 of "k" gives the input
  // "k_cache_0" and the output "k_cache_0_out", both of the same shape, so that what one step puts
  // out can be fed to the next.
  for (const char* kind : {"k", "v"}) {
    for (int layer = 0; layer < numDecoderLayers; ++layer) {
      const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
      contract.inputs.push_back(
          {.name = name, .dataType = half, .shapes = {cacheShape}, .meaning = "the cache so far"});
      contract.outputs.push_back(
          {.name = name + "_out", .dataType = half, .shapes = {cacheShape}, .meaning = "the cache with this step"});
    }
  }
  return contract;
}

}  // namespace

// The roles double as lookup keys: load finds the contracts by "Encoder" and "Decoder", so
// renaming a role here means changing it there too. Both models get the same compute units, and
// the vocabulary carries no contract. The variant changes only the decoder's path and contract.
ModelBundlePlan CohereModels::bundlePlan(CohereDecoderVariant variant, MLComputeUnits computeUnits) {
  using namespace CohereAsrConfig;
  ModelBundlePlan plan{Repo::cohereTranscribeCoreml};
  plan.logCategory = "CoherePipeline";
  plan.files = {
      {.role = "Encoder",
       .path = ModelNames::CohereTranscribe::encoderCompiledFile,
       .computeUnits = computeUnits,
       .contract = ModelContract{.inputs = {{.name = "input_features",
                                             .shapes = {{1, numMelBins, encoderMelFrames}},
                                             .meaning = "normalised log-mel frames of 35 s, zero-padded"},
                                            {.name = "feature_length",
                                             .dataType = MLMultiArrayDataType::int32,
                                             .shapes = {{1}},
                                             .meaning = "mel frames that carry audio"}},
                                 .outputs = {{.name = "hidden_states",
                                              .shapes = {{1, "frames", "width"}},
                                              .meaning = "encoder frames"}}}},
      {.role = "Decoder",
       .path = cohereDecoderCompiledFileName(variant),
       .computeUnits = computeUnits,
       .contract = cohereDecoderContract(variant)},
      {.role = "Vocabulary", .path = ModelNames::CohereTranscribe::vocab, .kind = BundleFile::Kind::vocabulary}};
  return plan;
}

// Only the tokenizer's format error is translated; anything else it throws reaches the caller
// unchanged.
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
  // One configuration serves both models, so they run on the same compute units.
  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
  const fs::path encoderPath = encoderDir / ModelNames::CohereTranscribe::encoderCompiledFile;
  const fs::path decoderPath = decoderDir / cohereDecoderCompiledFileName(variant);
  // With an error code the existence test does not throw; a path whose status cannot be read
  // counts as absent and ends in the error below.
  std::error_code ignored;
  if (!fs::exists(decoderPath, ignored)) {
    throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                        " (variant: " + std::string(cohereDecoderVariantName(variant)) + ").");
  }
  // Each model is checked against what the pipeline feeds it and reads from it, so a
  // misfit fails here naming its tensor instead of at the first prediction.
  const ModelBundlePlan plan = bundlePlan(variant, computeUnits);
  CohereLoadedModels models;
  models.decoderVariant = variant;
  cohereModelsLogger().info("Loading encoder from " + encoderPath.string());
  models.encoder = MLModel::load(encoderPath, configuration);
  // The check runs before the decoder is opened, so an unsuitable encoder ends the call without
  // the cost of loading the second model.
  plan.file("Encoder").contract->check(models.encoder->modelDescription(), encoderPath.filename().string());
  cohereModelsLogger().info("Loading decoder from " + decoderPath.string());
  models.decoder = MLModel::load(decoderPath, configuration);
  // Comes before the contract check on purpose of order: a decoder without external caches would
  // also miss the contract, but callers are promised decodingFailed for it rather than a contract
  // error.
  if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0")) {
    throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                         " is not cache-external (missing k_cache_0).");
  }
  plan.file("Decoder").contract->check(models.decoder->modelDescription(), decoderPath.filename().string());
  // Read last, so an unreadable or malformed vocab.json shows up only after both models have
  // loaded.
  models.vocabulary = loadVocabulary(vocabDir);
  return models;
}

}  // namespace corvane
