/*
 * Locates the files the speech engine needs in the local cache and downloads those that are absent
 * or cannot be whole. Presence is judged by isPresent, lone files come through fetchSingleFile,
 * and larger sets are left to ModelHub. The folder ensureModels returns is the kind that
 * ensureVoicePack and the Mandarin functions expect as repoDirectory. Models, voices, the shared
 * word G2P files and the pinyin dictionaries are required, so their failures throw. The English
 * lexicon, the segmentation tables and the polyphone assets are optional, so their failures are
 * logged and become an empty result.
 */
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezResourceDownloader.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/AssetDownloader.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/TTS/G2P/G2PModelNames.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezModelCacheMigration.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezVoicePack.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "platform/system/ByteCountText.hpp"

namespace corvane::VaroreDezResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("VaroreDezResourceDownloader");
  return instance;
}

const std::string& lexiconFile = ModelNames::G2P::lexiconFile;

// Whether a cached file can be whole (see the header). Every ".bin" of a variant's required
// set and of `ensureVoicePack` is a voice file.
bool isPresent(const fs::path& folder, const std::string& name, bool voiceFile = false) {
  // A compiled bundle is a directory, which the regular-file test below would turn down, so
  // ModelCache judges it instead: an empty list of incomplete files means it is whole.
  if (name.ends_with(".mlmodelc")) return ModelCache::incompleteFiles(folder, {name}).empty();
  std::error_code error;
  const fs::path path = folder / name;
  // The error_code overloads make a missing or unreadable path count as not present instead of
  // throwing.
  if (!fs::is_regular_file(path, error)) return false;
  const std::uintmax_t size = fs::file_size(path, error);
  // The error has to be tested along with the size, because a failed file_size returns the largest
  // uintmax_t value, which would otherwise pass as a non-empty file.
  if (error || size == 0) return false;
  // A voice cut short by a single byte, 522239 instead of 522240, is refused here, while other
  // files pass with any size above zero.
  return !voiceFile || size == VaroreDezVoicePack::fileBytes;
}

bool allPresent(const fs::path& folder, const NameSet& names) {
  // Stops at the first name that is not present; an empty set counts as present.
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return isPresent(folder, name, name.ends_with(".bin")); });
}

// One file of the Kokoro hub repository into `destination`, written atomically; returns
// its size. Throws AssetDownloader::Error for an answer outside 2xx and the transport's
// errors.
std::size_t fetchSingleFile(const std::string& hubPath, const std::string& description, const fs::path& destination) {
  // The address is resolved against g2pRemoteRepo for voices and Mandarin assets alike, so hubPath
  // must be relative to that repository and include any subfolder.
  const platform::net::URL address =
      ModelRegistry::resolveModel(std::string(VaroreDezConstants::g2pRemoteRepo), hubPath);
  // The whole body is held in memory and written only after the fetch has returned, so a failed
  // fetch leaves the destination as it was.
  const std::string bytes = AssetDownloader::fetchData(address, description, HFClient::session(), logger());
  AssetDownloader::defaultDataWriter()(bytes, destination);
  return bytes.size();
}

std::string remoteAsset(std::string_view remoteFolder, std::string_view name) {
  // Joined with a plain slash and not through fs::path, since this is a path on the hub and must
  // not take the local platform's separator.
  return std::string(remoteFolder) + "/" + std::string(name);
}

}  // namespace

fs::path modelsDirectory(const std::optional<fs::path>& directory) {
  // A caller's directory is returned as it stands and is not created here; only the default root
  // goes through ensure().
  if (directory) return *directory;
  return TtsCacheDirectory::ensure() / std::string(modelsSubdirectory);
}

fs::path ensureModels(VaroreDezVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler) {
  const fs::path models = modelsDirectory(directory);
  const Repo repo = variant.repo();
  const fs::path repoDirectory = models / repo.folderName();
  // Has to come before the presence check, which asks only whether bundles are whole: an old
  // bundle without the flexible-shape metadata would pass it and stay in use. A migration that
  // fails throws from here, so no path is returned.
  VaroreDezModelCacheMigrationCoordinator::shared().repairIfNeeded(repo, models, repoDirectory, progressHandler);
  const std::string name(variant.rawValue());
  if (allPresent(repoDirectory, ModelNames::getRequiredModelNames(repo, std::nullopt))) {
    logger().info("Kokoro models (" + name + ") found in cache at " + repoDirectory.string());
    return repoDirectory;
  }
  logger().info("Downloading Kokoro models (" + name + ") from HuggingFace...");
  // The download is given the parent models directory, while the check above reads repoDirectory
  // beneath it, so both depend on the repository's folderName.
  ModelHub::download(repo, models, std::nullopt, {}, DownloadConfig::default_(), progressHandler);
  return repoDirectory;
}

fs::path ensureVoicePack(std::string_view voice, const fs::path& repoDirectory, VaroreDezVariant variant) {
  std::string cleaned;
  // Dropping dots and separators keeps the name inside the voice folder: "../zf_001" becomes
  // "zf_001". The cast is needed because isalnum is undefined for negative char values, which
  // bytes of non-ASCII text can be.
  for (const char c : voice)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') cleaned += c;
  if (cleaned.empty()) throw VaroreDezError::downloadFailed("Invalid voice name: " + std::string(voice));
  // One relative path serves both the cache location and the hub path further down, so the two
  // layouts have to stay the same.
  const std::string relative = (variant.useVoicesSubdir() ? "voices/" : "") + cleaned + ".bin";
  const fs::path file = repoDirectory / relative;
  if (isPresent(repoDirectory, relative, true)) return file;
  // A file of the wrong size is fetched again like a missing one, but the user learns what
  // was wrong with it, above all when the fetch fails too.
  std::error_code error;
  // Filled only when a regular file is there and its size can be read; isPresent has already
  // refused that file, so the size is not the expected one. It later decides which exception a
  // failed fetch produces.
  std::optional<std::string> wrongSize;
  if (fs::is_regular_file(file, error)) {
    const std::uintmax_t found = fs::file_size(file, error);
    if (!error)
      wrongSize = file.string() + " holds " + std::to_string(found) + " bytes, expected " +
                  std::to_string(VaroreDezVoicePack::fileBytes);
  }
  if (wrongSize) logger().warning("Voice pack '" + cleaned + "' at " + *wrongSize + "; fetching it again");
  // Creates the "voices" subfolder where the variant uses one, before anything is written into it.
  fs::create_directories(file.parent_path());
  const std::string variantName(variant.rawValue());
  logger().info("Downloading voice pack '" + cleaned + "' (" + variantName + ") from HuggingFace...");
  std::size_t size = 0;
  try {
    size = fetchSingleFile(variant.repo().subPath().value_or("") + "/" + relative, cleaned + " voice pack", file);
  } catch (const std::exception& failure) {
    // With no bad file on disk, the bare throw passes the original exception on with its type
    // intact; otherwise both problems are put into one message.
    if (!wrongSize) throw;
    throw VaroreDezError::invalidVoicePack(*wrongSize + ", and fetching it again failed: " + failure.what());
  }
  logger().info("Downloaded voice pack '" + cleaned + "' (" + platform::system::byteCountText(size) + ")");
  return file;
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
  const fs::path models = modelsDirectory(directory);
  // Looks in the shared Kokoro folder whatever variant is in use, so one copy of these files
  // serves them all.
  if (allPresent(models / Repo::kokoro.folderName(), ModelNames::G2P::requiredModels())) return;
  logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
  ModelHub::download(Repo::kokoro, models, "g2p-only", {}, DownloadConfig::default_(), progressHandler);
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory) {
  // The block also covers finding the cache root and creating the folder, so a filesystem error
  // ends in the same warning and empty result as a failed download.
  try {
    const fs::path folder = modelsDirectory(directory) / Repo::kokoro.folderName();
    fs::create_directories(folder);
    if (isPresent(folder, lexiconFile)) return folder;
    AssetDownloader::ensure({.description = lexiconFile,
                             .remoteURL = ModelRegistry::resolveModel(Repo::kokoro.remotePath(), lexiconFile),
                             .destinationURL = folder / lexiconFile,
                             .skipIfExists = true,
                             .transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter())},
                            HFClient::session(), logger());
    return folder;
  } catch (const std::exception& error) {
    logger().warning(std::string("English lexicon cache unavailable (") + error.what() +
                     ") \u2014 falling back to BART G2P only");
    return std::nullopt;
  }
}

fs::path ensureMandarinG2P(const fs::path& repoDirectory) {
  const fs::path folder = repoDirectory / std::string(VaroreDezConstants::g2pSubdir);
  fs::create_directories(folder);
  for (const std::string_view name :
       {VaroreDezConstants::g2pPinyinPhrasesRemoteFile, VaroreDezConstants::g2pPinyinSingleRemoteFile}) {
    const std::string file(name);
    // Each file is tested by itself, so a call after a partial failure fetches only what is still
    // absent.
    if (isPresent(folder, file)) continue;
    logger().info("Downloading Mandarin G2P asset '" + file + "' from " +
                  std::string(VaroreDezConstants::g2pRemoteRepo) + "/" +
                  std::string(VaroreDezConstants::g2pRemoteSubdir) + "/...");
    const std::size_t size = fetchSingleFile(remoteAsset(VaroreDezConstants::g2pRemoteSubdir, name),
                                             "Mandarin G2P asset " + file, folder / file);
    logger().info("Cached " + file + " (" + platform::system::byteCountText(size) + ")");
  }
  return folder;
}

std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory) {
  const fs::path folder = repoDirectory / std::string(VaroreDezConstants::g2pSubdir);
  std::error_code error;
  // The error_code overload is used because this function must not throw, unlike
  // ensureMandarinG2P, which prepares the same folder.
  fs::create_directories(folder, error);
  if (error) {
    logger().warning("Could not create jieba HMM cache dir: " + error.message());
    return std::nullopt;
  }
  for (const std::string_view name :
       {VaroreDezConstants::jiebaHmmStartRemoteFile, VaroreDezConstants::jiebaHmmTransRemoteFile,
        VaroreDezConstants::jiebaHmmEmitRemoteFile}) {
    const std::string file(name);
    if (isPresent(folder, file)) continue;
    try {
      logger().info("Downloading jieba HMM asset '" + file + "' from " +
                    std::string(VaroreDezConstants::g2pRemoteRepo) + "/" +
                    std::string(VaroreDezConstants::g2pRemoteSubdir) + "/...");
      const std::size_t size = fetchSingleFile(remoteAsset(VaroreDezConstants::g2pRemoteSubdir, name),
                                               "jieba HMM asset " + file, folder / file);
      logger().info("Cached " + file + " (" + platform::system::byteCountText(size) + ")");
    } catch (const std::exception& failure) {
      logger().warning("Jieba HMM asset '" + file + "' unavailable (" + failure.what() +
                       "); HMM segmentation disabled.");
      // The tables are of use only as a set, so one failure gives up the result. Tables already
      // fetched stay in the cache and are skipped by the next call.
      return std::nullopt;
    }
  }
  return folder;
}

std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory) {
  const std::string ending = " \u2014 Mandarin G2P will run dict-only";
  const fs::path folder = repoDirectory / std::string(VaroreDezConstants::g2pwSubdir);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    logger().info("g2pW assets unavailable (could not create cache dir: " + error.message() + ")" + ending);
    return std::nullopt;
  }
  for (const std::string_view name :
       {VaroreDezConstants::g2pwVocabRemoteFile, VaroreDezConstants::g2pwPolyphonicCharsRemoteFile}) {
    const std::string file(name);
    if (isPresent(folder, file)) continue;
    try {
      const std::size_t size = fetchSingleFile(remoteAsset(VaroreDezConstants::g2pwRemoteSubdir, name),
                                               "Mandarin g2pW asset " + file, folder / file);
      logger().info("Cached " + file + " (" + platform::system::byteCountText(size) + ")");
    } catch (const std::exception& failure) {
      logger().info("g2pW asset '" + file + "' unavailable (" + failure.what() + ")" + ending);
      return std::nullopt;
    }
  }
  const std::string bundle(VaroreDezConstants::g2pwModelBundle);
  // The bundle is only checked, never fetched here, since it arrives with the Mandarin models.
  // Calling this before ensureModels has fetched them therefore yields nothing, even when both
  // smaller files were downloaded.
  if (!isPresent(folder, bundle)) {
    logger().info("g2pW CoreML bundle missing at " + (folder / bundle).string() + ending);
    return std::nullopt;
  }
  return folder;
}

}  // namespace corvane::VaroreDezResourceDownloader
