/*
 * Fetches, opens and checks the two CAM++ models, driven by one plan that gives each model's role,
 * file, compute units and expected tensors. `download` makes sure the plan's folder is filled, and
 * `load` opens the models from such a folder and checks each against its contract.
 * `downloadAndLoad` runs the two in that order.
 */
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
  auto model = MLModelConfigurationUtils::loadCompiledOrPackage(folder, name, configuration);
  if (!model) throw ASRError::processingFailed("CAM++ model not found: " + name);
  return model;
}

}  // namespace

ModelBundlePlan CampPlusModels::bundlePlan() {
  ModelBundlePlan plan{.repo = Repo::campPlus, .logCategory = "CampPlusModels"};
  // The tensor names must stay equal to those `CampPlusEmbedder::embed` passes and reads:
  // "waveform" to "features", then "feats" to "embedding".
  plan.files = {
      {.role = ModelNames::CampPlus::preprocessor,
       .path = ModelNames::CampPlus::preprocessorFile,
       .computeUnits = MLComputeUnits::cpuOnly,
       .contract = ModelContract{.inputs = {{.name = "waveform",
                                             .shapes = {{1, "samples"}},
                                             .meaning = "16 kHz mono audio scaled to 16-bit sample values"}},
                                 .outputs = {{.name = "features", .meaning = "filter-bank features, handed on"}}}},
      {.role = ModelNames::CampPlus::model,
       .path = ModelNames::CampPlus::modelFile,
       .computeUnits = MLComputeUnits::cpuAndGPU,
       .contract =
           ModelContract{.inputs = {{.name = "feats", .meaning = "the preprocessor's features"}},
                         .outputs = {{.name = "embedding", .meaning = "the speaker embedding (normalised after)"}}}}};
  return plan;
}

fs::path CampPlusModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path CampPlusModels::download(bool force, const ProgressHandler& progressHandler) {
  const ModelBundlePlan plan = bundlePlan();
  const fs::path root = modelsRootDirectory();
  const fs::path folder = plan.folder(root);
  // A forced download skips the presence check. The `error_code` overload reports a failed removal
  // through `ignored` instead of throwing, so the download is still attempted.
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
  const ModelBundlePlan plan = bundlePlan();
  // The role serves twice: it finds the plan entry, and it is the base name `loadModel` looks for
  // in the folder. "CamPlusPlus" selects the entry whose path is "CamPlusPlus.mlmodelc", so a role
  // and its file name must change together.
  const auto checkedModel = [&](const std::string& role) {
    const BundleFile& file = plan.file(role);
    MLModelConfiguration configuration;
    configuration.computeUnits = file.computeUnits;
    auto model = loadModel(role, folder, configuration);
    // The contract is dereferenced without a test, so every plan entry loaded here needs one.
    // Checking before the return means a model that fails the check never reaches the caller.
    file.contract->check(model->modelDescription(), plan.repo.folderName() + "/" + file.path);
    return model;
  };
  // The preprocessor is loaded and checked first, so when both models are missing the error names
  // the preprocessor.
  CampPlusModels models{checkedModel(ModelNames::CampPlus::preprocessor), nullptr};
  models.model = checkedModel(ModelNames::CampPlus::model);
  campPlusLogger().info("Loaded CAM++ speaker-embedding models");
  return models;
}

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler) {
  return load(download(false, progressHandler));
}

bool CampPlusModels::modelsExist(const fs::path& folder) {
  // Looks only at whether the paths exist, not at their contents. A folder with just the
  // ".mlpackage" forms counts as absent, so `download` fetches even though `load` could compile
  // them.
  return fs::exists(folder / ModelNames::CampPlus::preprocessorFile) &&
         fs::exists(folder / ModelNames::CampPlus::modelFile);
}

}  // namespace corvane
