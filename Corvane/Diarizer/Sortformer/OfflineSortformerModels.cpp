/*
 * Loads the offline window model, checks its tensors and runs it one window at a time. Both
 * loaders obtain a model, compare it with the contract from windowModelContract and only then
 * construct the object, which allocates the input arrays. run refills those arrays in place,
 * turning time-major mel frames into the feature-major layout the model takes, and returns the
 * scores as a flat vector. Although run is const it writes to this shared memory, so its callers
 * must serialise their calls.
 */
#include "Corvane/Diarizer/Sortformer/OfflineSortformerModels.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModelNames.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace corvane {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;

namespace {
// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
const AppLogger& offlineModelsLogger() {
  static const AppLogger logger("OfflineSortformerModels");
  return logger;
}

// What one window feeds the model and reads from it; the output's size is the model's
// own, read flattened.
ModelContract windowModelContract(const OfflineSortformerConfig& config) {
  // The mel shape comes to {1, 128, 3072}, from 384 × 8 frames. The constructor allocates its
  // array with the same sizes, so the two must change together.
  return {
      .inputs = {tensorContract("mel", MLMultiArrayDataType::float32,
                                "one window of log-mel frames, feature-major; frames past the valid ones are 0",
                                {{1, config.melFeatures, config.windowMelFrames()}}),
                 tensorContract("mel_length", MLMultiArrayDataType::int32, "valid mel frames of the window", {{1}})},
      .outputs = {tensorContract(
          "speaker_preds", MLMultiArrayDataType::float32,
          "speaker activities, frame-major: " + std::to_string(config.numSpeakers) + " values per output frame")}};
}

}  // namespace

ModelBundlePlan OfflineSortformerModels::bundlePlan(const OfflineSortformerConfig& config,
                                                    MLComputeUnits computeUnits) {
  const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
  ModelBundlePlan plan{.repo = Repo::sortformer, .variant = bundle, .logCategory = "OfflineSortformerModels"};
  // loadFromHuggingFace looks this entry up by its role text, so both places must use the same
  // string.
  plan.files = {
      {.role = "Window model", .path = bundle, .computeUnits = computeUnits, .contract = windowModelContract(config)}};
  return plan;
}

// The configuration is not stored; the shape of melArray_ is what later tells run how many
// features and frames a window has.
OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<MLModel> main,
                                                 double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
  melArray_ = memoryOptimizer_->createAlignedArray(
      {1, config.melFeatures, config.windowOutputFrames * config.subsamplingFactor}, MLMultiArrayDataType::float32);
  melLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const std::filesystem::path& modelPath,
                                                      MLComputeUnits computeUnits) {
  // Started before compilation, so the stored duration covers compiling, loading and the contract
  // check together.
  const auto start = std::chrono::steady_clock::now();
  // The extension must match exactly; a path with any other ending goes through the compiler
  // first.
  const std::filesystem::path compiled =
      modelPath.extension() == ".mlmodelc" ? modelPath : MLModel::compileModel(modelPath);
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  auto model = MLModel::load(compiled, configuration);
  // Checked before construction, so a model that does not fit never becomes an object. The label
  // is the name of the path the caller gave, even when a freshly compiled copy was loaded.
  windowModelContract(config).check(model->modelDescription(), modelPath.filename().string());
  const double elapsed = secondsSince(start);
  offlineModelsLogger().info("Loaded offline Sortformer model in " + StringUtils::formatted("%.2f", elapsed) + "s " +
                             "(computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
  return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
    MLComputeUnits computeUnits, const ProgressHandler& progressHandler) {
  // Here the measured time includes fetching the model through the hub as well as the check.
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const ModelBundlePlan plan = bundlePlan(config, computeUnits);
  const BundleFile& window = plan.file("Window model");
  offlineModelsLogger().info("Downloading offline Sortformer model: " + window.path + "...");
  const ModelHub::LoadedModels models = ModelHub::loadModels(plan.repo, {window.path}, directory, window.computeUnits,
                                                             plan.variant, DownloadConfig::default_(), progressHandler);
  const auto found = models.find(window.path);
  // A missing entry and a null model count as the same failure, which also protects the
  // dereference below.
  if (found == models.end() || !found->second)
    throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
  window.contract->check(found->second->modelDescription(), plan.repo.folderName() + "/" + window.path);
  const double elapsed = secondsSince(start);
  offlineModelsLogger().info("Offline Sortformer model loaded from HuggingFace in " +
                             StringUtils::formatted("%.2f", elapsed) + "s");
  return OfflineSortformerModels(config, found->second, elapsed);
}

// Copies the valid frames into the shared input, silences the rest, predicts, and flattens the
// scores. The caller may pass a short last window without padding it.
std::vector<float> OfflineSortformerModels::run(std::span<const float> melTimeMajor,
                                                std::int64_t validMelFrames) const {
  const std::int64_t frames = melArray_->shape()[2];
  const std::int64_t mels = melArray_->shape()[1];
  // Clamped before the size check, so the span only has to cover what will be read: a count of
  // 4000 needs 3072 frames, and a negative count needs none.
  const std::int64_t valid = std::clamp<std::int64_t>(validMelFrames, 0, frames);
  if (static_cast<std::int64_t>(melTimeMajor.size()) < valid * mels)
    throw SortformerError::inferenceFailed("Mel input holds fewer frames than its valid count");
  // Feature-major: element (m, t) at m × frames + t; the frames past the valid ones are silence.
  float* mel = melArray_->data<float>();
  for (std::int64_t m = 0; m < mels; ++m) {
    float* row = mel + m * frames;
    // Swaps the two axes. With 128 features and 3072 frames, feature 5 of frame 2 is read from 2 ×
    // 128 + 5 = 261 and written to 5 × 3072 + 2 = 15362.
    for (std::int64_t t = 0; t < valid; ++t) row[t] = melTimeMajor[static_cast<std::size_t>(t * mels + m)];
    // The array still holds the previous window, whose frames would otherwise follow the end of a
    // shorter one.
    std::fill(row + valid, row + frames, 0.0f);
  }
  // Passes the clamped count, so the length always agrees with the frames just written.
  melLengthArray_->setValue(0, static_cast<double>(valid));
  const platform::ml::MLDictionaryFeatureProvider input{{"mel", melArray_}, {"mel_length", melLengthArray_}};
  const auto outputs = mainModel_->prediction(input);
  const auto predictions = outputs.multiArray("speaker_preds");
  // A wrong element type is reported with the same message as an absent output.
  if (!predictions || predictions->dataType() != MLMultiArrayDataType::float32)
    throw SortformerError::inferenceFailed("Missing speaker_preds");
  // The returned vector owns its values, so callers can keep it while the inputs are refilled for
  // the next window.
  return ANEMemoryUtils::floatValues(*predictions);
}

}  // namespace corvane
