#include "Corvane/Diarizer/LS-EEND/LSEENDModel.hpp"

#include <algorithm>
#include <string>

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
  const auto config = creator ? creator->find("config") : std::map<std::string, std::string>::const_iterator{};
  if (!creator || config == creator->end())
    throw LSEENDError::initializationFailed("No `config` found in model metadata");
  LSEENDMetadata metadata = LSEENDMetadata::fromJson(config->second);
  metadata.validate();
  return metadata;
}

std::shared_ptr<MLModel> loadModel(const std::filesystem::path& url, MLComputeUnits units) {
  MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return MLModel::load(url, configuration);
}
}  // namespace

LSEENDModel::LSEENDModel(const std::filesystem::path& modelURL, MLComputeUnits computeUnits)
    : model_(loadModel(modelURL, computeUnits)), metadata_(describedMetadata(*model_)) {}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(
    ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
    const std::optional<std::filesystem::path>& cacheDirectory, MLComputeUnits computeUnits, const ProgressHandler&) {
  const std::filesystem::path base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  std::filesystem::create_directories(base);
  const Repo repo = ModelNames::LSEEND::repo(variant);
  const std::filesystem::path repoFolder = base / repo.folderName();
  const std::string bundle = ModelNames::LSEEND::fileName(variant, stepSize);
  const auto subPath = repo.subPath();
  const std::string relative = subPath && !subPath->empty() ? *subPath + "/" + bundle : bundle;
  const std::filesystem::path modelURL = repoFolder / relative;
  if (!std::filesystem::exists(modelURL)) {
    lseendModelLogger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relative +
                             "\u2026");
    ModelHub::download(repo, relative, repoFolder, DownloadConfig::default_());
  }
  if (!std::filesystem::exists(modelURL))
    throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelURL.string() +
                                            ". " + "Expected HF path: " + relative);
  return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
  std::lock_guard lock(mutex_);
  model_->prediction(input, input.predictionOptions());
  const std::int64_t rows = metadata_.chunkSize - input.warmupFrames;
  const std::int64_t speakers = metadata_.maxSpeakers;
  if (rows < 1 || speakers < 1) return {};
  const auto& probs = *input.outputProbs();
  const auto& strides = probs.strides();
  if (strides.empty() || strides.back() != 1) {
    std::string listed = "[";
    for (std::size_t i = 0; i < strides.size(); ++i) listed += (i ? ", " : "") + std::to_string(strides[i]);
    throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " + listed +
                                       "].");
  }
  // Rows are padded to the aligned width; the warm-up rows and the padding are dropped.
  const std::int64_t rowStride = strides.size() >= 2 ? strides[strides.size() - 2] : speakers;
  const float* source = probs.data<float>() + input.warmupFrames * rowStride;
  std::vector<float> result(static_cast<std::size_t>(rows * speakers));
  for (std::int64_t r = 0; r < rows; ++r) std::copy_n(source + r * rowStride, speakers, result.begin() + r * speakers);
  return result;
}

}  // namespace corvane
