/*
 * Describes the unified model bundles as plans and loads them. The offline and streaming plans
 * share one builder and differ in encoder file, encoder window and variant string. Loading looks
 * each file up in the plan by its role, loads it from the folder and checks it against the
 * contract stored there, so a mismatched model is caught here rather than during decoding. The
 * encoder is loaded first, then the decoder, the joint and the vocabulary.
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedModels.hpp"

#include "Corvane/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedModelNames.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArrayDataType;
namespace Names = ModelNames::ParakeetUnified;

namespace {

constexpr MLMultiArrayDataType unifiedFloat = MLMultiArrayDataType::float32;
constexpr MLMultiArrayDataType unifiedInt = MLMultiArrayDataType::int32;

// The frame count repeats the formula of UnifiedMelExtractor, and the two must agree or the
// extractor's tensor will not fit the encoder: 240000 samples give 1501 frames in both.
ModelContract unifiedEncoderContract(int64_t melFeatures, int64_t windowSamples) {
  const int64_t melFrames = windowSamples / UnifiedMelExtractor::hopLength + 1;
  return {.inputs = {{"mel", unifiedFloat, {{1, melFeatures, melFrames}}, "log-mel frames, normalised per bin"},
                     {"mel_length", unifiedInt, {{1}}, "mel frames that carry audio"}},
          .outputs = {{"encoder", unifiedFloat, {{1, "width", "frames"}}, "encoder frames of 80 ms"},
                      {"encoder_length", unifiedInt, {{1}}, "encoder frames that carry audio"}}};
}

ModelContract unifiedDecoderContract(const UnifiedConfig& config) {
  // One shape serves the states going in and coming out, because h_out and c_out are fed back as
  // h_in and c_in on the next run.
  const TensorShape state{config.decoderLayers, 1, config.decoderHidden};
  return {.inputs = {{"targets", unifiedInt, {{1, 1}}, "the last token"},
                     {"target_length", unifiedInt, {{1}}, "1"},
                     {"h_in", unifiedFloat, {state}, "LSTM hidden state"},
                     {"c_in", unifiedFloat, {state}, "LSTM cell state"}},
          .outputs = {{"decoder", unifiedFloat, {}, "prediction, handed to the joint as it is"},
                      {"h_out", unifiedFloat, {state}, "next hidden state"},
                      {"c_out", unifiedFloat, {state}, "next cell state"}}};
}

// The joint picks the token itself, so the decoding loop needs no argmax over logits. That loop
// treats a missing token_id as an error but reads a missing token_prob as 0.
ModelContract unifiedJointContract() {
  return {.inputs = {{"encoder_step", unifiedFloat, {{1, "width", 1}}, "one encoder frame"},
                     {"decoder_step", unifiedFloat, {}, "the decoder's prediction"}},
          .outputs = {{"token_id", unifiedInt, {}, "the chosen token; the blank moves to the next frame"},
                      {"token_prob", unifiedFloat, {}, "the token's probability", true}}};
}

// The role strings are lookup keys: load asks the plan for "Encoder", "Decoder", "Joint decision"
// and "Vocabulary", so a role renamed here must be renamed there too.
ModelBundlePlan unifiedPlan(const std::string& encoderFile, const ModelContract& encoderContract,
                            std::optional<std::string> variant) {
  // Default-constructed, so offline and streaming plans state the same decoder state sizes.
  const UnifiedConfig config;
  ModelBundlePlan plan{Repo::parakeetUnified};
  plan.variant = std::move(variant);
  plan.logCategory = "UnifiedModels";
  // The compute units listed here are not what load uses; it passes its own configuration for each
  // model.
  plan.files = {{"Encoder", encoderFile, BundleFile::Kind::compiledModel, BundleFile::Need::required,
                 MLComputeUnits::cpuAndNeuralEngine, 0, std::nullopt, encoderContract},
                {"Decoder", Names::decoderFile, BundleFile::Kind::compiledModel, BundleFile::Need::required,
                 MLComputeUnits::cpuOnly, 0, std::nullopt, unifiedDecoderContract(config)},
                {"Joint decision", Names::jointDecisionFile, BundleFile::Kind::compiledModel,
                 BundleFile::Need::required, MLComputeUnits::cpuOnly, 0, std::nullopt, unifiedJointContract()},
                {"Vocabulary", Names::vocab, BundleFile::Kind::vocabulary, BundleFile::Need::required}};
  return plan;
}

std::shared_ptr<MLModel> loadChecked(const ModelBundlePlan& plan, std::string_view role, const fs::path& folder,
                                     const MLModelConfiguration& configuration) {
  const BundleFile& file = plan.file(role);
  auto model = MLModel::load(folder / file.path, configuration);
  // The contract is checked after loading because it needs the model's description; the folder and
  // file name passed along identify the model.
  if (file.contract) file.contract->check(model->modelDescription(), plan.repo.folderName() + "/" + file.path);
  return model;
}

}  // namespace

// A 15 s window at 16000 samples per second is 240000 samples, hence 1501 mel frames. The variant
// must match the encoder file: requiredModels reads "offline" as int8 and the ending "fp16" as the
// 16-bit file.
ModelBundlePlan UnifiedModels::offlinePlan(UnifiedEncoderPrecision precision) {
  const UnifiedConfig config;
  return unifiedPlan(Names::offlineEncoderFile(precision),
                     unifiedEncoderContract(config.melFeatures, 15 * config.sampleRate),
                     precision == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline");
}

// The encoder's name and input width both come from `config`, so the file and the contract
// describe the same geometry. The variant does not start with "offline", which keeps the offline
// encoder out of the required set.
ModelBundlePlan UnifiedModels::streamingPlan(const UnifiedConfig& config, UnifiedEncoderPrecision precision) {
  return unifiedPlan(Names::streamingEncoderFile(precision, config.contextSuffix()),
                     unifiedEncoderContract(config.melFeatures, config.windowSamples()),
                     precision == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt);
}

UnifiedModels UnifiedModels::load(const ModelBundlePlan& plan, const fs::path& folder,
                                  const MLModelConfiguration& mlConfiguration, UnifiedEncoderPrecision precision,
                                  const AppLogger& logger) {
  MLModelConfiguration cpuOnly;
  cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
  MLModelConfiguration encoderConfiguration = mlConfiguration;
  // Only the setting `all` is replaced; a caller's narrower choice of units is kept. The
  // replacement starts from a fresh configuration, so other settings in `mlConfiguration` do not
  // carry over in this case.
  if (precision == UnifiedEncoderPrecision::int8 && mlConfiguration.computeUnits == MLComputeUnits::all) {
    encoderConfiguration = MLModelConfiguration{};
    encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  }
  UnifiedModels models;
  try {
    models.encoder = loadChecked(plan, "Encoder", folder, encoderConfiguration);
  } catch (...) {
    // The advice to switch precision would make no sense for fp16, so that failure is rethrown
    // without a log entry.
    if (precision == UnifiedEncoderPrecision::int8) {
      logger.error(
          "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an execution "
          "plan on any compute unit even from an intact download — retry with encoderPrecision: .fp16 (issue #828). "
          "Underlying error: " +
          describeError(std::current_exception()));
    }
    // A bare throw passes on the original exception with its type intact.
    throw;
  }
  // If a later step throws, the local `models` releases whatever was loaded before it.
  models.decoder = loadChecked(plan, "Decoder", folder, cpuOnly);
  models.jointDecision = loadChecked(plan, "Joint decision", folder, cpuOnly);
  models.tokenizer = std::make_shared<const Tokenizer>(folder / plan.file("Vocabulary").path);
  return models;
}

}  // namespace corvane
