/*
 * Fetches the detector's two models and loads them ready for use. A single plan lists their paths,
 * compute units and expected tensor shapes, and the presence check, the download and the loading
 * all read it, so a change there reaches each step. Downloading returns the repository folder,
 * which is what loading expects as its argument. A loaded model is checked against its contract
 * before it is handed out.
 */
#include "Corvane/VAD/FsmnVadModels.hpp"

#include <system_error>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/VAD/FsmnVadManager.hpp"
#include "Corvane/VAD/VadModelNames.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

// Created on first use, so it does not depend on the initialization order of other static objects.
const AppLogger& FsmnVadModels::logger() {
  static const AppLogger instance("FsmnVadModels");
  return instance;
}

ModelBundlePlan FsmnVadModels::bundlePlan() {
  // Shared with FsmnVadManager, which checks the preprocessor's output and sizes the scorer's
  // input with the same constant.
  constexpr std::int64_t featureSize = FsmnVadManager::featureSize;
  ModelBundlePlan plan{Repo::fsmnVad};
  plan.logCategory = "FsmnVadModels";
  // The role names are lookup keys: `load` asks for "Preprocessor" and "Scorer", so renaming one
  // here means renaming it there.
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

fs::path FsmnVadModels::modelsRootDirectory() { return MLModelConfigurationUtils::modelsRootOrTemporary(); }

// An error while testing a path counts as a missing file, so `download` then fetches the models
// instead of failing here. Only existence is tested, not whether the contents are complete.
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
    // A failed removal is ignored and the download is still requested.
    std::error_code ignored;
    fs::remove_all(repository, ignored);
  } else if (modelsExist(repository)) {
    logger().info("FSMN-VAD models already present at: " + repository.string());
    return repository;
  }
  logger().info("Downloading FSMN-VAD models from HuggingFace...");
  // The downloader receives the models root, while callers get the repository folder inside it.
  ModelBundle::download(bundlePlan(), root, progressHandler);
  return repository;
}

std::shared_ptr<MLModel> FsmnVadModels::loadModel(const BundleFile& file, const fs::path& from) {
  auto model = loadModelFile(file, from);
  // The contract is dereferenced without a test, so each file in the plan that is loaded here must
  // carry one. The folder and path passed along identify the model in the check.
  file.contract->check(model->modelDescription(), Repo(Repo::fsmnVad).folderName() + "/" + file.path);
  return model;
}

std::shared_ptr<MLModel> FsmnVadModels::loadModelFile(const BundleFile& file, const fs::path& from) {
  // The loader takes a bare name because it looks for either a compiled folder or a package, so
  // the extension of the planned path is removed.
  const std::string name = fs::path(file.path).stem().string();
  auto model = MLModelConfigurationUtils::loadCompiledOrPackage(
      from, name, MLModelConfigurationUtils::defaultConfiguration(file.computeUnits));
  if (!model) throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
  return model;
}

// If either model fails to load or to match its contract, the exception leaves before anything is
// returned, so a caller does not receive a half-filled pair.
FsmnVadModels FsmnVadModels::load(const fs::path& from) {
  const ModelBundlePlan plan = bundlePlan();
  FsmnVadModels models;
  models.preprocessor = loadModel(plan.file("Preprocessor"), from);
  models.scorer = loadModel(plan.file("Scorer"), from);
  logger().info("Loaded FSMN-VAD models");
  return models;
}

// Passes false for `force`, so models already on disk are loaded without a new download.
FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler) {
  return load(download(false, progressHandler));
}

}  // namespace corvane
