/*
 * Finds, downloads and loads the files of a model bundle kept in one cache folder. A download is
 * skipped when the required files are complete, and loading takes a role from the plan, resolves
 * it to a file name and checks the loaded model if the plan gives a contract.
 */
#include "Corvane/ASR/Shared/ModelFolderBundle.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/VocabularyJson.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane::ModelFolderBundle {

namespace fs = std::filesystem;

bool modelsExist(const ModelBundlePlan& plan, const fs::path& folder) {
  return ModelCache::incompleteFiles(folder, plan.requiredFiles()).empty();
}

fs::path download(const ModelBundlePlan& plan, const std::string& family, bool force,
                  const ProgressHandler& progressHandler, const AppLogger& logger) {
  const fs::path root = MLModelConfigurationUtils::modelsRootOrTemporary();
  const fs::path target = plan.folder(root);
  // Forcing also bypasses the completeness check, so the download call below runs even if the old
  // folder could not be removed.
  if (force) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
  } else if (modelsExist(plan, target)) {
    logger.info(family + " models already present at: " + target.string());
    return target;
  }
  logger.info("Downloading " + family + " models from HuggingFace...");
  // Takes the models root, not target; the result is right only while the hub and plan.folder
  // agree on the subfolder.
  ModelHub::download(plan.repo, root, plan.variant, {}, DownloadConfig::default_(), progressHandler);
  logger.info("Successfully downloaded " + family + " models");
  return target;
}

std::shared_ptr<platform::ml::MLModel> loadModel(const ModelBundlePlan& plan, const std::string& role,
                                                 const fs::path& folder, const std::string& family) {
  const BundleFile& file = plan.file(role);
  // Drops directories and the extension, leaving the bare name from which either the compiled or
  // the package form can be found.
  const std::string name = fs::path(file.path).stem().string();
  auto model = MLModelConfigurationUtils::loadCompiledOrPackage(
      folder, name, MLModelConfigurationUtils::defaultConfiguration(file.computeUnits));
  if (!model) throw ASRError::processingFailed(family + " model not found: " + name);
  if (file.contract) file.contract->check(model->modelDescription(), plan.repo.folderName() + "/" + file.path);
  return model;
}

std::unordered_map<int64_t, std::string> loadVocabulary(const fs::path& folder) {
  const fs::path path = folder / "vocab.json";
  // The final false turns off parse exceptions: malformed JSON becomes a discarded value passed to
  // piecesById, instead of a library exception leaving this function.
  auto pieces = vocabularyJson::piecesById(
      nlohmann::json::parse(StringUtils::readWholeFile(path, platform::system::ReadLimit::vocabulary), nullptr, false));
  if (!pieces) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
  return std::move(*pieces);
}

}  // namespace corvane::ModelFolderBundle
