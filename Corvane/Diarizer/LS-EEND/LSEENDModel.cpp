/*
 * Loads a compiled LS-EEND model, checks its tensors against the sizes in its own metadata and
 * runs predictions on it. Construction loads the model, decodes and validates its config, then
 * builds a tensor contract from that config and checks the model against it. The download path
 * finds or fetches the bundle and ends in the same constructor, so both ways of loading get the
 * same checks. A prediction writes into arrays owned by the input, and the caller gets a trimmed
 * copy of the probabilities.
 */
#include "Corvane/Diarizer/LS-EEND/LSEENDModel.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "Corvane/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {
const AppLogger& lseendModelLogger() {
  static const AppLogger logger("LS-EEND Model");
  return logger;
}

LSEENDMetadata describedMetadata(const MLModel& model) {
  const auto& creator = model.modelDescription().metadata.creatorDefined;
  // Without creator metadata this iterator is only a placeholder. The test below looks at
  // `creator` first, so the placeholder is never compared.
  const auto config = creator ? creator->find("config") : std::map<std::string, std::string>::const_iterator{};
  if (!creator || config == creator->end())
    throw LSEENDError::initializationFailed("No `config` found in model metadata");
  LSEENDMetadata metadata = LSEENDMetadata::fromJson(config->second);
  // Runs before any size is derived, so the contract is built only from numbers that passed the
  // range checks.
  metadata.validate();
  return metadata;
}

// What a prediction feeds the model and reads from it: the mel chunk, the validity mask
// and the six recurrent arrays, whose outputs are written into the inputs' arrays. The
// sizes are those of the model's description, named when there is none.
ModelContract modelContract(const std::optional<LSEENDMetadata>& metadata) {
  using M = LSEENDMetadata;
  // A size of the description: its number when the description is known, else its name.
  const auto size = [&](std::int64_t M::*field, const char* name) {
    return metadata ? TensorSize((*metadata).*field) : TensorSize(name);
  };
  const TensorSize headDim = metadata ? TensorSize(metadata->headDim()) : TensorSize("headDim");
  // With chunkSize 5, subsampling 10 and contextSize 7 this is 4 × 10 + 14 + 1 = 55 mel frames.
  const TensorSize melFrames = metadata ? TensorSize(metadata->melFrames()) : TensorSize("melFrames");
  const TensorSize window = metadata ? TensorSize(2 * metadata->convDelay) : TensorSize("2 × convDelay");
  const TensorSize encLayers = size(&M::encNLayers, "encNLayers"), decLayers = size(&M::decNLayers, "decNLayers");
  const TensorSize heads = size(&M::nHeads, "nHeads"), units = size(&M::nUnits, "nUnits");
  const TensorSize chunk = size(&M::chunkSize, "chunkSize");
  struct Recurrent {
    const char* name;
    TensorShape shape;
    const char* meaning;
  };
  // These shapes repeat the ones LSEENDState::zero allocates, in the same order. Change both
  // together, or a model that passes the check will not fit the state arrays it is given.
  const std::vector<Recurrent> recurrent{
      {"enc_kv", {encLayers, 1, heads, headDim, headDim}, "encoder retention state"},
      {"enc_scale", {encLayers, 1}, "encoder retention scale"},
      {"enc_conv_cache",
       {encLayers, 1, size(&M::convKernelSize, "convKernelSize"), units},
       "encoder convolution cache"},
      {"cnn_window", {1, units, window}, "window of the output convolution"},
      {"dec_kv", {decLayers, size(&M::maxNspks, "maxNspks"), heads, headDim, headDim}, "decoder retention state"},
      {"dec_scale", {decLayers, 1}, "decoder retention scale"}};
  constexpr auto float32 = platform::ml::MLMultiArrayDataType::float32;
  ModelContract contract{
      .inputs = {tensorContract("features", float32,
                                "normalized log10 mel frames of the chunk with its context, frame-major",
                                {{1, melFrames, size(&M::nMels, "nMels")}}),
                 tensorContract("valid_mask", float32, "1 for each valid output frame, 0 for a warm-up one",
                                {{chunk}})},
      .outputs = {tensorContract("probs", float32, "each output frame's speaker probabilities",
                                 {{1, chunk, size(&M::maxSpeakers, "maxSpeakers")}})}};
  // Each state is listed twice with one shape, for example as input enc_kv and output enc_kv_new.
  // The shapes have to agree because the output lands in the input's array.
  for (const Recurrent& state : recurrent) {
    contract.inputs.push_back(tensorContract(state.name, float32, state.meaning, {state.shape}));
    contract.outputs.push_back(
        tensorContract(std::string(state.name) + "_new", float32,
                       std::string("the next ") + state.meaning + ", written into the input's array", {state.shape}));
  }
  return contract;
}

std::shared_ptr<MLModel> loadModel(const std::filesystem::path& url, MLComputeUnits units) {
  MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return MLModel::load(url, configuration);
}
}  // namespace

// The initializers run in the order the members are declared. model_ has to stay declared before
// metadata_, because the metadata is read through the loaded model.
LSEENDModel::LSEENDModel(const std::filesystem::path& modelURL, MLComputeUnits computeUnits)
    : model_(loadModel(modelURL, computeUnits)), metadata_(describedMetadata(*model_)) {
  modelContract(metadata_).check(model_->modelDescription(), modelURL.filename().string());
}

ModelBundlePlan LSEENDModel::bundlePlan(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                        MLComputeUnits computeUnits) {
  ModelBundlePlan plan{.repo = ModelNames::LSEEND::repo(variant), .logCategory = "LS-EEND Model"};
  const std::string bundle = ModelNames::LSEEND::fileName(variant, stepSize);
  const auto subPath = plan.repo.subPath();
  // The path is relative to the repository folder. A non-empty sub-path of the repository goes in
  // front of the bundle name; otherwise the bundle name stands alone.
  plan.files = {{.role = "Model",
                 .path = subPath && !subPath->empty() ? *subPath + "/" + bundle : bundle,
                 .computeUnits = computeUnits,
                 .contract = modelContract(std::nullopt)}};
  return plan;
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(
    ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
    const std::optional<std::filesystem::path>& cacheDirectory, MLComputeUnits computeUnits, const ProgressHandler&) {
  const std::filesystem::path base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  std::filesystem::create_directories(base);
  const ModelBundlePlan plan = bundlePlan(variant, stepSize, computeUnits);
  const Repo& repo = plan.repo;
  const std::filesystem::path repoFolder = plan.folder(base);
  // "Model" is the role given to the single file in bundlePlan, so the two texts must stay the
  // same.
  const std::string& relative = plan.file("Model").path;
  const std::filesystem::path modelURL = repoFolder / relative;
  // Only the existence of the path decides whether to download. The tensors of a cached bundle are
  // checked later, by the constructor.
  if (!std::filesystem::exists(modelURL)) {
    lseendModelLogger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relative +
                             "\u2026");
    ModelHub::download(repo, relative, repoFolder, DownloadConfig::default_());
  }
  // Looks again because a download can return without having put the bundle at the expected path.
  // This reports that path instead of leaving the model loader to fail on it.
  if (!std::filesystem::exists(modelURL))
    throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelURL.string() +
                                            ". " + "Expected HF path: " + relative);
  return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
  // Held until the rows are copied out, so another prediction through this model cannot overwrite
  // the probabilities while they are being read.
  std::lock_guard lock(mutex_);
  model_->prediction(input, input.predictionOptions());
  const std::int64_t rows = metadata_.chunkSize - input.warmupFrames;
  const std::int64_t speakers = metadata_.maxSpeakers;
  // The prediction has already run at this point, so a chunk that is all warm-up returns nothing
  // but still advances the recurrent state.
  if (rows < 1 || speakers < 1) return {};
  const auto& probs = *input.outputProbs();
  const auto& strides = probs.strides();
  // The copy below takes each row as consecutive floats, which is right only when neighbouring
  // speakers are one element apart.
  if (strides.empty() || strides.back() != 1) {
    std::string listed = "[";
    for (std::size_t i = 0; i < strides.size(); ++i) listed += (i ? ", " : "") + std::to_string(strides[i]);
    throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " + listed +
                                       "].");
  }
  // Rows are padded to the aligned width; the warm-up rows and the padding are dropped.
  const std::int64_t rowStride = strides.size() >= 2 ? strides[strides.size() - 2] : speakers;
  // With 5 frames, 2 of them warm-up, 10 speakers and a row stride of 16, reading starts at float
  // 32. Three rows of 10 are copied, the 6 padding floats after each are skipped, and the result
  // holds 30 values.
  const float* source = probs.data<float>() + input.warmupFrames * rowStride;
  std::vector<float> result(static_cast<std::size_t>(rows * speakers));
  for (std::int64_t r = 0; r < rows; ++r) std::copy_n(source + r * rowStride, speakers, result.begin() + r * speakers);
  return result;
}

}  // namespace corvane
