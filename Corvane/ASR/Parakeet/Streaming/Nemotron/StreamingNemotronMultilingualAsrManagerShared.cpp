// Models loaded once and adopted by several managers.
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerInternals.hpp"

namespace corvane {

namespace fs = std::filesystem;
using multilingual_detail::fittingModel;
using multilingual_detail::packageName;
using multilingual_detail::pathExists;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

// A compiled bundle, or a package compiled into a temporary folder for this load only.
std::shared_ptr<MLModel> loadSharedBundle(const fs::path& directory, const std::string& compiledName,
                                          const std::string& packageName, const MLModelConfiguration& configuration) {
  // The compiled bundle wins when both forms exist, which saves compiling the package.
  if (pathExists(directory / compiledName)) return MLModel::load(directory / compiledName, configuration);
  if (!pathExists(directory / packageName)) {
    throw ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " +
                                     directory.string());
  }
  const fs::path compiled = MLModel::compileModel(directory / packageName);
  std::shared_ptr<MLModel> model = MLModel::load(compiled, configuration);
  std::error_code ignored;
  // The error code overload does not throw on file system errors, so a folder that cannot be
  // removed does not undo a load that succeeded.
  fs::remove_all(compiled.parent_path(), ignored);
  return model;
}

}  // namespace

// Builds the bundle in dependency order: metadata gives the configuration, the configuration gives
// the file plan, and the plan gives the models and the tokenizer. Any failure throws before the
// bundle is returned, so a caller does not receive a half-filled one.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& from, const std::optional<MLModelConfiguration>& configuration) {
  const AppLogger logger("NemotronMultilingualStreaming");
  MLModelConfiguration base;
  // A given configuration is taken whole; the compute units and the low-precision setting below
  // apply only when none is passed.
  if (configuration) {
    base = *configuration;
  } else {
    base.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
  }
  logger.info("Preloading shared Nemotron multilingual models from " + from.string() + "...");
  const fs::path metadata = from / "metadata.json";
  if (!pathExists(metadata)) {
    throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
  }
  SharedNemotronMultilingualModels shared;
  shared.config_ = NemotronMultilingualStreamingConfig::fromMetadata(metadata);
  // Validated before the plan is drawn up, since the plan is derived from these values.
  shared.config_.validate();
  logger.info("Loaded multilingual config: " + std::to_string(shared.config_.chunkMs) + "ms chunks, vocab=" +
              std::to_string(shared.config_.vocabSize) + ", " + std::to_string(shared.config_.numPrompts) + " prompts");
  const ModelBundlePlan plan = NemotronModels::multilingualPlan("", shared.config_, base.computeUnits);
  Models& models = shared.models_;
  const BundleFile& encoder = plan.file("Encoder");
  // The encoder is the one model loaded without probing: with neither form in the folder,
  // loadSharedBundle throws.
  models.encoder = fittingModel(encoder, loadSharedBundle(from, encoder.path, packageName(encoder), base));
  // Read from the loaded model's own description, where a stateful encoder lists at least one
  // state.
  shared.encoderIsStateful_ = !models.encoder->modelDescription().stateDescriptionsByName.empty();
  if (shared.encoderIsStateful_) {
    logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
  }
  // Returns null only when neither form of the file exists, which marks the model as optional. A
  // file that is present but fails to load throws instead of being treated as absent.
  auto probe = [&](const char* role, const MLModelConfiguration& modelConfiguration) {
    const BundleFile& file = plan.file(role);
    const std::string package = packageName(file);
    if (pathExists(from / file.path)) {
      auto model = fittingModel(file, MLModel::load(from / file.path, modelConfiguration));
      logger.info("Loaded shared " + file.path);
      return model;
    }
    if (pathExists(from / package)) {
      auto model = fittingModel(file, loadSharedBundle(from, file.path, package, modelConfiguration));
      logger.info("Compiled + loaded shared " + package);
      return model;
    }
    return std::shared_ptr<MLModel>();
  };
  models.decoder = probe("Decoder", base);
  models.joint = probe("Joint", base);
  models.decoderJointArgmax = probe("Fused decoder with argmax", base);
  // The fused variants are tried in order of preference and the search stops at the first one
  // found, so at most one is loaded. With the argmax model present, the other two are not even
  // looked for.
  if (!models.decoderJointArgmax) models.decoderJointNoEncProj = probe("Fused decoder on the projection", base);
  if (!models.decoderJointArgmax && !models.decoderJointNoEncProj) models.decoderJoint = probe("Fused decoder", base);
  // The environment variable concerns the batched joint alone; the other models are loaded with
  // the base configuration.
  const MLModelConfiguration batched = computeUnitOverride("CORVANE_JOINT_BATCHED_CU", base, logger);
  models.jointNoEncProjBatched = probe("Batched joint", batched);

  const bool fused = models.decoderJointArgmax || models.decoderJointNoEncProj || models.decoderJoint;
  // Without a fused model, decoding takes both bare models, so a folder with a decoder but no
  // joint is rejected here.
  if (!fused && !(models.decoder && models.joint)) {
    throw ASRError::processingFailed("No decode path in " + from.string() +
                                     ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                     "joint.mlmodelc.");
  }
  // Checked even when a fused model was found, because the batched joint relies on the bare pair
  // and not on the fused model.
  if (models.jointNoEncProjBatched && !(models.decoder && models.joint)) {
    throw ASRError::processingFailed(
        "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
        "Either add them or remove the smart-spec asset.");
  }
  // The checks above already guarantee a fused model at this point, so the missing bare pair is
  // only logged.
  if (!models.jointNoEncProjBatched && !models.decoder && !models.joint) {
    logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
  }
  shared.tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(from / plan.file("Tokenizer").path,
                                                                            shared.config_.langTagTokenIds);
  // Kept with the models so that loadFromShared can hand each manager the configuration they were
  // loaded under.
  shared.mlConfiguration_ = base;
  logger.info("Shared models preload complete \u2014 ready for N consumers");
  return shared;
}

// The download step returns the folder of the chosen variant, and loading then follows the same
// path as for a local folder.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, int64_t chunkMs, const std::optional<fs::path>& to,
    const std::optional<MLModelConfiguration>& configuration, const ProgressHandler& progressHandler) {
  return preloadShared(downloadVariant(languageCode, chunkMs, to, progressHandler), configuration);
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
  // Held until the end of the function, so the configuration, models and tokenizer are replaced as
  // one step for other code that takes this mutex.
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadFromShared");
  // The bundle is a const reference and is not used up, so the same one can be passed to further
  // managers.
  adopt({shared.config_, shared.models_, shared.tokenizer_, shared.mlConfiguration_});
  logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
               "ms chunks).");
}

}  // namespace corvane
