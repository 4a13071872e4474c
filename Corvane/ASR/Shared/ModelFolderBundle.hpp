#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// The steps of a bundle that lives in one folder of the model cache and loads each model
// from its compiled folder or, failing that, its package: the Paraformer and SenseVoice
// families. The folder is the plan's repository folder under the models root
// (MLModelConfigurationUtils::modelsRootOrTemporary). `family` names the family in the
// log lines and errors ("Paraformer").
namespace ModelFolderBundle {

// Whether none of the plan's required files is missing or incomplete in `folder`.
bool modelsExist(const ModelBundlePlan& plan, const std::filesystem::path& folder);

// The folder, downloaded unless it is complete already (logged as "<family> models
// already present at: <path>"). `force` removes it first, ignoring a failure to do so.
// Download errors pass through.
std::filesystem::path download(const ModelBundlePlan& plan, const std::string& family, bool force,
                               const ProgressHandler& progressHandler, const AppLogger& logger);

// The plan's model of `role`, loaded with its compute units and checked against its
// contract. ASRError::processingFailed "<family> model not found: <name>" when the
// folder has neither its compiled folder nor its package.
std::shared_ptr<platform::ml::MLModel> loadModel(const ModelBundlePlan& plan, const std::string& role,
                                                 const std::filesystem::path& folder, const std::string& family);

// "vocab.json" of `folder` as an array or an object of pieces. Read errors pass through;
// another shape is ASRError::processingFailed "Failed to parse vocab.json (expected array
// or dict)".
std::unordered_map<int64_t, std::string> loadVocabulary(const std::filesystem::path& folder);

// Downloads what is missing, runs `load` on the folder, and after a failure a fresh
// download may fix purges, downloads and loads once more (ModelHub::loadWithRecovery).
template <class Bundle, class Load>
Bundle downloadAndLoad(const ModelBundlePlan& plan, const ProgressHandler& progressHandler, Load load) {
  const std::filesystem::path root = MLModelConfigurationUtils::modelsRootOrTemporary();
  const std::filesystem::path target = plan.folder(root);
  return ModelHub::loadWithRecovery<Bundle>(plan.repo, root, plan.requiredFiles(), plan.variant,
                                            DownloadConfig::default_(), progressHandler, [&] { return load(target); });
}

}  // namespace ModelFolderBundle

}  // namespace corvane
