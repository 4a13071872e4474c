/*
 * Describes the model bundle as one plan and uses that plan to check, download and load it. Every
 * public operation rebuilds the plan for the requested precision and passes it to the shared
 * folder helpers, so paths and tensor shapes are stated once. Loading then picks the models out of
 * the plan by role name and gathers them in a struct of shared pointers. The combined
 * download-and-load path calls back into `load` with the folder it is given.
 */
#include "Corvane/ASR/Paraformer/ParaformerModels.hpp"

#include "Corvane/ASR/Paraformer/ParaformerConfig.hpp"
#include "Corvane/ASR/Paraformer/ParaformerModelNames.hpp"
#include "Corvane/ASR/Shared/ModelFolderBundle.hpp"
#include "Corvane/ASR/Shared/WaveformFeatures.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;

namespace {

const AppLogger& modelsLogger() {
  static const AppLogger instance("ParaformerModels");
  return instance;
}

const std::string modelsFamily = "Paraformer";

}  // namespace

// The views refer to string literals, so they stay valid for the whole run.
std::string_view rawValue(ParaformerPrecision precision) {
  return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

// Accepts exactly the two spellings that `rawValue` produces; the match is case-sensitive, so
// "INT8" gives nothing.
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text) {
  if (text == "fp16") return ParaformerPrecision::fp16;
  if (text == "int8") return ParaformerPrecision::int8;
  return std::nullopt;
}

// The role names are lookup keys that `load` repeats as literals, so a role renamed here must be
// renamed there too. Shapes come from the same constants the manager uses to build its arrays,
// which keeps the contract and the inputs in agreement.
ModelBundlePlan ParaformerModels::bundlePlan(ParaformerPrecision precision) {
  namespace names = ModelNames::ParaformerZh;
  using namespace ParaformerConfig;
  // Precision changes just the encoder and decoder paths; their contracts are the same for both.
  const bool int8 = precision == ParaformerPrecision::int8;
  // Used for the length and count inputs; tensors that name no type keep the contract's default.
  const auto int32 = MLMultiArrayDataType::int32;
  ModelBundlePlan plan{Repo::paraformerLargeZh};
  plan.logCategory = "ParaformerModels";
  plan.files = {
      WaveformFeatures::preprocessorFile(names::preprocessorFile, featureDim),
      {.role = "Encoder",
       .path = int8 ? names::encoderInt8File : names::encoderFile,
       .contract =
           ModelContract{
               .inputs = {{.name = "speech",
                           .shapes = {{1, "bucket", featureDim}},
                           .meaning = "the features, zero-padded to 128, 256 or 512 frames"},
                          {.name = "speech_lengths", .dataType = int32, .shapes = {{1}}, .meaning = "valid frames"}},
               .outputs = {{.name = "enc_out", .shapes = {{1, "bucket", encoderDim}}, .meaning = "encoder frames"}}}},
      {.role = "CifAlphas",
       .path = names::cifAlphasFile,
       .contract =
           ModelContract{
               .inputs =
                   {{.name = "enc_out", .shapes = {{1, "bucket", encoderDim}}, .meaning = "the encoder's output"}},
               .outputs = {{.name = "alphas", .shapes = {{1, "bucket"}}, .meaning = "the weight of each frame"}}}},
      {.role = "Decoder",
       .path = int8 ? names::decoderInt8File : names::decoderFile,
       .contract =
           ModelContract{
               .inputs = {{.name = "enc",
                           .shapes = {{1, decoderEncFrames, encoderDim}},
                           .meaning = "encoder frames, zero-padded"},
                          {.name = "elen", .dataType = int32, .shapes = {{1}}, .meaning = "valid encoder frames"},
                          {.name = "ac",
                           .shapes = {{1, decoderMaxTokens, encoderDim}},
                           .meaning = "one acoustic embedding per token, zero-padded"},
                          {.name = "tn", .dataType = int32, .shapes = {{1}}, .meaning = "tokens"}},
               .outputs = {{.name = "logits",
                            .shapes = {{1, decoderMaxTokens, "vocabulary"}},
                            .meaning = "scores of every token position"}}}},
      {.role = "Vocabulary", .path = names::vocabularyFile, .kind = BundleFile::Kind::vocabulary}};
  return plan;
}

// The precision decides which encoder and decoder paths the check is given, so the answer for one
// precision does not speak for the other.
bool ParaformerModels::modelsExist(const fs::path& at, ParaformerPrecision precision) {
  return ModelFolderBundle::modelsExist(bundlePlan(precision), at);
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, const ProgressHandler& progressHandler) {
  return ModelFolderBundle::download(bundlePlan(precision), modelsFamily, force, progressHandler, modelsLogger());
}

// Works on a folder that is already in place and downloads nothing. If a step throws, the models
// loaded so far are released with the local struct.
ParaformerModels ParaformerModels::load(const fs::path& from, ParaformerPrecision precision) {
  const ModelBundlePlan plan = bundlePlan(precision);
  ParaformerModels models;
  models.preprocessor = ModelFolderBundle::loadModel(plan, "Preprocessor", from, modelsFamily);
  models.encoder = ModelFolderBundle::loadModel(plan, "Encoder", from, modelsFamily);
  models.cifAlphas = ModelFolderBundle::loadModel(plan, "CifAlphas", from, modelsFamily);
  models.decoder = ModelFolderBundle::loadModel(plan, "Decoder", from, modelsFamily);
  // Unlike the models, the vocabulary is loaded from the folder alone, without the plan.
  models.vocabulary = ModelFolderBundle::loadVocabulary(from);
  modelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                      ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

// The callback carries the precision along because `load` defaults to fp16; without it an int8
// plan would be followed by loading the fp16 encoder and decoder.
ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const ProgressHandler& progressHandler) {
  return ModelFolderBundle::downloadAndLoad<ParaformerModels>(
      bundlePlan(precision), progressHandler, [precision](const fs::path& folder) { return load(folder, precision); });
}

}  // namespace corvane
