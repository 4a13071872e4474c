/*
 * Makes sure a variant's model files are on disk and returns their folder. A complete cached
 * folder is returned without a transfer; otherwise the repository is fetched under the chosen
 * root.
 */
#include "Corvane/TTS/Oskel/OskelResourceDownloader.hpp"

#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/TTS/Oskel/OskelError.hpp"
#include "Corvane/TTS/Oskel/OskelModelNames.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"

namespace corvane::OskelResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("OskelResourceDownloader");
  return instance;
}

}  // namespace

fs::path ensureModels(OskelVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler) {
  const Repo repo = variant.repo();
  // The default root is asked for when no directory was given, so a caller's directory never
  // depends on it.
  const fs::path root = directory ? *directory : TtsCacheDirectory::modelsRoot();
  const fs::path repoDirectory = root / repo.folderName();
  const std::string label = "Oskel " + std::string(variant.rawValue());
  if (ModelCache::incompleteFiles(repoDirectory, ModelNames::Oskel::requiredModels()).empty()) {
    logger().info(label + " models found in cache at " + repoDirectory.string());
    return repoDirectory;
  }
  logger().info("Downloading " + label + " CoreML models from HuggingFace\u2026");
  try {
    // The hub receives the root, not the repository folder. The try covers the transfer alone:
    // errors from resolving the root or checking the cache keep their own type.
    ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::default_(), progressHandler);
  } catch (const std::exception& error) {
    throw OskelError::downloadFailed(error.what());
  }
  return repoDirectory;
}

}  // namespace corvane::OskelResourceDownloader
