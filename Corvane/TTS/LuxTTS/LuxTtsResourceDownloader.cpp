/*
 * Makes sure one variant's files are on disk and returns their folder. The cache is checked first
 * against the required set, and only an incomplete one leads to a download into the same root.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsResourceDownloader.hpp"

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelNames.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"

namespace corvane::LuxTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("LuxTtsResourceDownloader");
  return instance;
}

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      const ProgressHandler& progressHandler) {
  const fs::path root = directory ? *directory : TtsCacheDirectory::modelsRoot();
  const fs::path repoDirectory = root / Repo::luxtts.folderName();
  // A single incomplete file is enough to go on to the download; with none, the hub is not
  // contacted.
  if (ModelCache::incompleteFiles(repoDirectory, ModelNames::LuxTts::requiredFiles(variant)).empty()) {
    logger().info("LuxTTS assets found in cache at " + repoDirectory.string());
    return repoDirectory;
  }
  logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
  try {
    // Takes the root, not repoDirectory. Its standard exceptions are turned into downloadFailed,
    // so callers see one error type for a failed transfer.
    ModelHub::download(Repo::luxtts, root, variant, {}, DownloadConfig::default_(), progressHandler);
  } catch (const std::exception& error) {
    throw LuxTtsError::downloadFailed(error.what());
  }
  return repoDirectory;
}

}  // namespace corvane::LuxTtsResourceDownloader
