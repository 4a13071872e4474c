#include "Corvane/VAD/FsmnVadModels.hpp"

#include <system_error>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/VAD/FsmnVadManager.hpp"
#include "Corvane/VAD/VadModelNames.hpp"
#include "platform/system/Directories.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

const AppLogger& FsmnVadModels::logger() {
  static const AppLogger instance("FsmnVadModels");
  return instance;
}

ModelBundlePlan FsmnVadModels::bundlePlan() {
  constexpr std::int64_t featureSize = FsmnVadManager::featureSize;
  ModelBundlePlan plan{Repo::fsmnVad};
  plan.logCategory = "FsmnVadModels";
  plan.files = {
      {.role = "Preprocessor",
       .path = ModelNames::FsmnVad::preprocessorFile,
       .computeUnits = MLComputeUnits::cpuOnly,
       .contract = ModelContract{.inputs = {{.name = "waveform",
                                             .shapes = {{1, "samples"}},
                                             .meaning = "16 kHz mono audio scaled to 16-bit sample values"}},
                                 .outputs = {{.name = "features",
                                              .shapes = {{1, "frames", featureSize}},
                                              .meaning = "stacked filter-bank frames, at most 3072"}}}},
      {.role = "Scorer",
       .path = ModelNames::FsmnVad::scorerFile,
       .computeUnits = MLComputeUnits::cpuAndNeuralEngine,
       .contract = ModelContract{.inputs = {{.name = "feats",
                                             .shapes = {{1, "frames", featureSize}},
                                             .meaning = "the features, zero-padded to 512, 1024, 2048 or 3072 frames"}},
                                 .outputs = {{.name = "scores",
                                              .shapes = {{1, "frames", "classes"}},
                                              .meaning = "per frame; class 0 is the silence probability"}}}}};
  return plan;
}

fs::path FsmnVadModels::modelsRootDirectory() {
  // Without a home there is no application-support folder: fall back to the temporary one.
  if (platform::system::homeDirectory().empty()) return fs::temp_directory_path() / "Corvane" / "Models";
  return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool FsmnVadModels::modelsExist(const fs::path& at) {
  std::error_code ignored;
  for (const auto& file : bundlePlan().files)
    if (!fs::exists(at / file.path, ignored)) return false;
  return true;
}

fs::path FsmnVadModels::download(bool force, const ProgressHandler& progressHandler) {
  const fs::path root = modelsRootDirectory();
  const fs::path repository = root / Repo::fsmnVad.folderName();
  if (force) {
    std::error_code ignored;
    fs::remove_all(repository, ignored);
  } else if (modelsExist(repository)) {
    logger().info("FSMN-VAD models already present at: " + repository.string());
    return repository;
  }
  logger().info("Downloading FSMN-VAD models from HuggingFace...");
  ModelBundle::download(bundlePlan(), root, progressHandler);
  return repository;
}

std::shared_ptr<MLModel> FsmnVadModels::loadModel(const BundleFile& file, const fs::path& from) {
  auto model = loadModelFile(file, from);
  file.contract->check(model->modelDescription(), Repo(Repo::fsmnVad).folderName() + "/" + file.path);
  return model;
}

std::shared_ptr<MLModel> FsmnVadModels::loadModelFile(const BundleFile& file, const fs::path& from) {
  std::error_code ignored;
  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(file.computeUnits);
  const fs::path compiled = from / file.path;
  if (fs::exists(compiled, ignored)) return MLModel::load(compiled, configuration);
  const std::string name = compiled.stem().string();
  const fs::path package = from / (name + ".mlpackage");
  if (!fs::exists(package, ignored)) throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
  // Compiled into a temporary folder, which goes once the model is in memory.
  const fs::path temporary = MLModel::compileModel(package);
  try {
    auto model = MLModel::load(temporary, configuration);
    fs::remove_all(temporary.parent_path(), ignored);
    return model;
  } catch (...) {
    fs::remove_all(temporary.parent_path(), ignored);
    throw;
  }
}

FsmnVadModels FsmnVadModels::load(const fs::path& from) {
  const ModelBundlePlan plan = bundlePlan();
  FsmnVadModels models;
  models.preprocessor = loadModel(plan.file("Preprocessor"), from);
  models.scorer = loadModel(plan.file("Scorer"), from);
  logger().info("Loaded FSMN-VAD models");
  return models;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler) {
  return load(download(false, progressHandler));
}

}  // namespace corvane
