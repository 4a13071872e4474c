/*
 * Makes sure model and lexicon files are on disk and returns the folder that holds them. The
 * functions share one pattern: work out the folder under a cache root, check what is already
 * there, download only if something is missing, and rethrow transfer failures as downloadFailed.
 * Nothing is kept in memory between calls except the logger, so the state of the disk alone
 * decides whether a download happens.
 */
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include <iterator>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/AssetDownloader.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/TTS/G2P/G2PModelNames.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTts2ModelNames.hpp"

namespace corvane::StyleTTS2ResourceDownloader {

namespace fs = std::filesystem;

namespace {

// The function-local static is built on first use, and the language makes that initialization
// thread-safe.
const AppLogger& logger() {
  static const AppLogger instance("StyleTTS2ResourceDownloader");
  return instance;
}

const std::string& lexiconFile = ModelNames::G2P::lexiconFile;

fs::path cacheRoot(const std::optional<fs::path>& directory) {
  return directory ? *directory : TtsCacheDirectory::modelsRoot();
}

bool complete(const fs::path& folder, const NameSet& names) {
  return ModelCache::incompleteFiles(folder, names).empty();
}

}  // namespace

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
  const fs::path root = cacheRoot(directory);
  const fs::path folder = root / Repo::styletts2.folderName();
  if (complete(folder, ModelNames::StyleTTS2::requiredModels())) {
    logger().info("StyleTTS2 default models found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
  try {
    // The download gets the root, not the folder, since the repository's own folder name is part
    // of the path below it. The nullopt variant asks for the default set, where ensureBucket
    // passes a name such as "t64".
    ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::default_(), progressHandler);
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed(error.what());
  }
  return folder;
}

void ensureBucket(int tokenBucket, const fs::path& modelFolder) {
  const NameSet names = ModelNames::StyleTTS2::bucketModels(tokenBucket);
  // An empty name set marks an unknown bucket. Testing it first keeps such a bucket from looking
  // like one with nothing missing.
  if (names.empty()) throw StyleTTS2Error::noBucketAvailable(tokenBucket);
  const std::vector<std::string> missing = ModelCache::incompleteFiles(modelFolder, names);
  if (missing.empty()) return;
  const std::string t = std::to_string(tokenBucket);
  logger().info("Fetching StyleTTS2 bucket T=" + t + " (" + std::to_string(missing.size()) + " bundles)");
  // The models root: the folder without the repository's local folder ("styletts2").
  fs::path root = modelFolder;
  const fs::path localFolder(Repo::styletts2.folderName());
  // Removes as many trailing components as folderName has, so a nested folder name would work as
  // well. With "styletts2" that is one step: /cache/styletts2 becomes /cache. The folder must
  // therefore end in that name, as the one returned by ensureDefaultModels does.
  for (auto parts = std::distance(localFolder.begin(), localFolder.end()); parts > 0; --parts)
    root = root.parent_path();
  try {
    ModelHub::download(Repo::styletts2, root, "t" + t, {}, DownloadConfig::default_());
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed("bucket T=" + t + " \u2014 " + error.what());
  }
}

fs::path ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
  const fs::path root = cacheRoot(directory);
  const fs::path folder = root / Repo::kokoro.folderName();
  if (complete(folder, ModelNames::G2P::requiredModels())) return folder;
  logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
  try {
    ModelHub::download(Repo::kokoro, root, "g2p-only", {}, DownloadConfig::default_(), progressHandler);
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed(std::string("kokoro G2P assets: ") + error.what());
  }
  return folder;
}

fs::path ensureLexiconCache() {
  const fs::path folder = TtsCacheDirectory::modelsRoot() / Repo::kokoro.folderName();
  // Runs outside the try block, so a failure to create the folder leaves as a filesystem error and
  // not as downloadFailed.
  fs::create_directories(folder);
  std::error_code error;
  // An error while checking counts as absent, and the call then goes on to the download.
  if (fs::exists(folder / lexiconFile, error)) return folder;
  try {
    AssetDownloader::ensure({.description = lexiconFile,
                             .remoteURL = ModelRegistry::resolveModel(Repo::kokoro.remotePath(), lexiconFile),
                             .destinationURL = folder / lexiconFile,
                             .skipIfExists = true,
                             .transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter())},
                            HFClient::session(), logger());
  } catch (const std::exception& failure) {
    throw StyleTTS2Error::downloadFailed(lexiconFile + ": " + failure.what());
  }
  return folder;
}

}  // namespace corvane::StyleTTS2ResourceDownloader
