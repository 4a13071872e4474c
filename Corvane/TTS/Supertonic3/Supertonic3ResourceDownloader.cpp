/*
 * Finds the Supertonic-3 files in the local cache and downloads what is missing. Models and voice
 * styles share one repository folder under the cache root but are fetched separately:
 * `ensureModels` works on the set a vector-estimator variant needs, `downloadVoiceStyle` on a
 * single style file. Both look at the disk first, and both turn a failed transfer into
 * downloadFailed.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ModelNames.hpp"

namespace corvane::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("Supertonic3ResourceDownloader");
  return instance;
}

// The default root is asked for only when the caller gave no directory, so an explicit one does
// not depend on it.
fs::path cacheRoot(const std::optional<fs::path>& directory) {
  return directory ? *directory : TtsCacheDirectory::modelsRoot();
}

fs::path repoDirectoryIn(const fs::path& root) { return root / Repo::supertonic3.folderName(); }

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      const ProgressHandler& progressHandler) {
  const fs::path root = cacheRoot(directory);
  const fs::path repoDirectory = repoDirectoryIn(root);
  // Completeness is judged per variant: a folder that is whole for the default estimator still
  // goes on to the download for "dyn-int4", which needs another estimator file.
  if (ModelCache::incompleteFiles(repoDirectory, ModelNames::Supertonic3::requiredFiles(veVariant)).empty()) {
    logger().info("Supertonic-3 assets found in cache at " + repoDirectory.string());
    return repoDirectory;
  }
  logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
  try {
    // This overload is given the cache root, whereas the one for voices below is given the
    // repository folder itself.
    ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::default_(), progressHandler);
  } catch (const std::exception& error) {
    throw Supertonic3Error::downloadFailed(error.what());
  }
  return repoDirectory;
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                            const ProgressHandler& progressHandler) {
  const fs::path repoDirectory = repoDirectoryIn(cacheRoot(directory));
  const std::string name = voice.rawValue();
  const std::string relative = voice.fileName();
  const fs::path file = repoDirectory / relative;
  std::error_code error;
  if (fs::exists(file, error)) {
    logger().info("Supertonic-3 voice " + name + " found in cache");
    return file;
  }
  logger().info("Downloading Supertonic-3 voice " + name + " from HuggingFace\u2026");
  try {
    // The predicate is true for the paths to leave out, here every style but the wanted one. It
    // compares whole repository paths, so `fileName` has to include the "voice_styles/" folder.
    ModelHub::download(Repo::supertonic3, "voice_styles", repoDirectory, DownloadConfig::default_(), progressHandler,
                       [&](const std::string& path) { return path != relative; });
  } catch (const std::exception& failure) {
    throw Supertonic3Error::downloadFailed("voice " + name + ": " + failure.what());
  }
  // A transfer can end without an error and without the file, for instance when no path matched,
  // so the disk is checked again before the path is returned.
  if (!fs::exists(file, error)) throw Supertonic3Error::downloadFailed("voice " + name + " missing after download");
  return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                     const ProgressHandler& progressHandler) {
  return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler));
}

}  // namespace corvane::Supertonic3ResourceDownloader
