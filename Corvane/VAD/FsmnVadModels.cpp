#include "Corvane/VAD/FsmnVadModels.hpp"

#include <system_error>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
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

fs::path FsmnVadModels::modelsRootDirectory() {
  // Without a home there is no application-support folder: fall back to the temporary one.
  if (platform::system::homeDirectory().empty()) return fs::temp_directory_path() / "Corvane" / "Models";
  return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool FsmnVadModels::modelsExist(const fs::path& at) {
  std::error_code ignored;
  return fs::exists(at / ModelNames::FsmnVad::preprocessorFile, ignored) &&
         fs::exists(at / ModelNames::FsmnVad::scorerFile, ignored);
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
  ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::default_(), progressHandler);
  return repository;
}

std::shared_ptr<MLModel> FsmnVadModels::loadModel(const std::string& named, const fs::path& from,
                                                  const platform::ml::MLModelConfiguration& configuration) {
  std::error_code ignored;
  const fs::path compiled = from / (named + ".mlmodelc");
  if (fs::exists(compiled, ignored)) return MLModel::load(compiled, configuration);
  const fs::path package = from / (named + ".mlpackage");
  if (!fs::exists(package, ignored)) throw ASRError::processingFailed("FSMN-VAD model not found: " + named);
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
  FsmnVadModels models;
  models.preprocessor = loadModel(ModelNames::FsmnVad::preprocessor, from,
                                  MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly));
  models.scorer = loadModel(ModelNames::FsmnVad::scorer, from,
                            MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine));
  logger().info("Loaded FSMN-VAD models");
  return models;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler) {
  return load(download(false, progressHandler));
}

}  // namespace corvane
