#include "Corvane/Speaker/CampPlusModels.hpp"

#include <system_error>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Speaker/CampPlusModelNames.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

const AppLogger& campPlusLogger() {
  static const AppLogger instance("CampPlusModels");
  return instance;
}

std::shared_ptr<MLModel> loadModel(const std::string& name, const fs::path& folder,
                                   const MLModelConfiguration& configuration) {
  const fs::path compiled = folder / (name + ".mlmodelc");
  if (fs::exists(compiled)) return MLModel::load(compiled, configuration);
  const fs::path package = folder / (name + ".mlpackage");
  if (!fs::exists(package)) throw ASRError::processingFailed("CAM++ model not found: " + name);
  const fs::path temporary = MLModel::compileModel(package);
  std::shared_ptr<MLModel> model;
  try {
    model = MLModel::load(temporary, configuration);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(temporary.parent_path(), ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove_all(temporary.parent_path(), ignored);
  return model;
}

}  // namespace

ModelBundlePlan CampPlusModels::bundlePlan() {
  ModelBundlePlan plan{.repo = Repo::campPlus, .logCategory = "CampPlusModels"};
  plan.files = {{.role = ModelNames::CampPlus::preprocessor,
                 .path = ModelNames::CampPlus::preprocessorFile,
                 .computeUnits = MLComputeUnits::cpuOnly},
                {.role = ModelNames::CampPlus::model,
                 .path = ModelNames::CampPlus::modelFile,
                 .computeUnits = MLComputeUnits::cpuAndGPU}};
  return plan;
}

fs::path CampPlusModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path CampPlusModels::download(bool force, const ProgressHandler& progressHandler) {
  const ModelBundlePlan plan = bundlePlan();
  const fs::path root = modelsRootDirectory();
  const fs::path folder = plan.folder(root);
  if (force) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  } else if (modelsExist(folder)) {
    campPlusLogger().info("CAM++ models already present at: " + folder.string());
    return folder;
  }
  campPlusLogger().info("Downloading CAM++ models from HuggingFace...");
  ModelBundle::download(plan, root, progressHandler);
  return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
  MLModelConfiguration preprocessorConfiguration;
  preprocessorConfiguration.computeUnits = MLComputeUnits::cpuOnly;
  MLModelConfiguration modelConfiguration;
  modelConfiguration.computeUnits = MLComputeUnits::cpuAndGPU;
  CampPlusModels models{loadModel(ModelNames::CampPlus::preprocessor, folder, preprocessorConfiguration), nullptr};
  models.model = loadModel(ModelNames::CampPlus::model, folder, modelConfiguration);
  campPlusLogger().info("Loaded CAM++ speaker-embedding models");
  return models;
}

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler) {
  return load(download(false, progressHandler));
}

bool CampPlusModels::modelsExist(const fs::path& folder) {
  return fs::exists(folder / ModelNames::CampPlus::preprocessorFile) &&
         fs::exists(folder / ModelNames::CampPlus::modelFile);
}

}  // namespace corvane
