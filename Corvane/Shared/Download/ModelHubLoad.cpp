/*
 * Loads models from the local cache and decides what happens when that fails. A load takes the
 * lock of its repository folder, fills gaps through ModelHub::download and makes its attempt. A
 * first failure goes to recoverFromFirstFailure, which either rethrows it or purges the folder and
 * returns, and that return leads to one more attempt. A second failure is rethrown after local
 * sizes have been compared with the hub's for the log. loadModels takes this path for named
 * bundles; fillCache, the lock and the two failure handlers also serve the loadWithRecovery
 * template.
 */
#include <chrono>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/DownloadLog.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/RetryPolicy.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Shared/SystemInfo.hpp"
#include "platform/net/NetError.hpp"
#include "platform/system/Directories.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Formats names for log lines: a and b give ["a", "b"], and an empty list gives [].
std::string bracketList(const std::vector<std::string>& names) {
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", \"" : "\"") + names[i] + "\"";
  return text + "]";
}

// A hub's 4xx answer (but a request time-out) says that it lacks or refuses what
// was asked, whatever is in the cache.
bool isFinalHubAnswer(std::exception_ptr underlying) {
  // Rethrowing is how the type of a stored exception is read. A null pointer or an exception of
  // another type gives false. HTTP 404 gives true, 408 and 503 give false.
  try {
    if (underlying) std::rethrow_exception(underlying);
  } catch (const platform::net::DomainError& cause) {
    return cause.domain() == "HTTP" && cause.code() >= 400 && cause.code() <= 499 && cause.code() != 408;
  } catch (...) {
  }
  return false;
}

// Errors that a purge and a fresh download cannot mend: the hub answered with a
// page instead of data, lacks or refuses a file (asking again would only get the
// same answer, and a purge would lose what was downloaded), or holds bundles of
// another format, the request was refused as unsafe, or the network is off.
bool downloadCannotFix(std::exception_ptr error) {
  // The error must not be null, since rethrowing a null exception pointer is undefined; the
  // callers pass the exception they have just caught.
  try {
    std::rethrow_exception(error);
  } catch (const DownloadError& downloadError) {
    switch (downloadError.kind()) {
      // A failed download is judged by its cause: a 404 keeps the cache, while a cause that is no
      // final answer from the hub leaves the way open for a purge.
      case DownloadError::Kind::downloadFailed:
        return isFinalHubAnswer(downloadError.underlying());
      case DownloadError::Kind::modelNotFound:
      case DownloadError::Kind::htmlErrorResponse:
      case DownloadError::Kind::networkDisabled:
      case DownloadError::Kind::modelMissing:
      case DownloadError::Kind::invalidResponse:
      case DownloadError::Kind::unsupportedModelFormat:
      case DownloadError::Kind::incompatibleModel:
        return true;
      default:
        // Kinds not listed count as mendable, as do exceptions of other types below, and so lead
        // to a purge. A new kind that a download cannot cure has to be added to the list above.
        return false;
    }
  } catch (const UnsafePathError&) {
    return true;
  } catch (const ModelRegistry::Error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// One lock per repository folder: a load that purges must not delete files that
// another load of the same folder is reading. Re-entrant, for loaders that load
// through the hub again.
std::unique_lock<std::recursive_mutex> ModelHub::lockRepository(const fs::path& folder) {
  // Guards only the map. It is released before the wait for a folder's own lock, so that a long
  // load of one repository does not hold up loads of the others.
  static std::mutex registryMutex;
  static std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  std::recursive_mutex* lock = nullptr;
  {
    std::lock_guard guard(registryMutex);
    // The key is the normalized absolute path, so that models/a and models/./a share one lock.
    // Entries are not removed, which keeps the raw pointer good after the guard is gone.
    auto& slot = locks[fs::absolute(folder).lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    lock = slot.get();
  }
  // Waits until no other thread holds the folder. The caller must keep the returned lock for the
  // whole load, second attempt included, because its destructor gives the folder free.
  return std::unique_lock<std::recursive_mutex>(*lock);
}

// Starts a download when at least one required file is missing or incomplete, and otherwise
// returns without one. It takes no lock itself and expects the caller to hold the folder's, as
// loadWithRecovery does.
void ModelHub::fillCache(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                         const std::optional<std::string>& variant, const DownloadConfig& config,
                         const ProgressHandler& progressHandler) {
  SystemInfo::logOnce(downloadLogger());
  for (const auto& name : requiredFiles) safeRelativePath(name);
  const fs::path folder = directory / repo.folderName();
  const NameSet standard = ModelNames::getRequiredModelNames(repo, variant);
  NameSet additional;
  // download adds the standard names by itself, so only those beyond them are passed on: with a
  // and b standard and b and c required, additional holds c.
  for (const auto& name : requiredFiles)
    if (!standard.contains(name)) additional.insert(name);
  const auto incomplete = ModelCache::incompleteFiles(folder, requiredFiles);
  if (incomplete.empty()) {
    downloadLogger().info("Found " + repo.folderName() + " locally, no download needed");
    return;
  }
  // Tested after the cache check, so that a complete cache can still be used offline.
  if (offlineMode()) {
    downloadLogger().error("Offline mode: required models missing or incomplete at " + folder.string() + ": " +
                           bracketList(incomplete));
    throw DownloadError::modelMissing(repo.folderName(), incomplete);
  }
  downloadLogger().info("Models missing or incomplete in cache at " + folder.string() + ": " + bracketList(incomplete));
  download(repo, directory, variant, additional, config, progressHandler);
}

// A return means that the folder was purged and the caller may try again; the other paths rethrow
// the error they were given. The purge comes last because it costs a whole new download, so each
// reason to keep the files is tested first.
void ModelHub::recoverFromFirstFailure(std::exception_ptr error, const fs::path& folder) {
  const std::string description = describeError(error);
  // Offline, a deleted cache could not be filled again, so this test goes ahead of the others.
  if (offlineMode()) {
    downloadLogger().warning("Offline mode: load failed and re-download blocked. " + description);
    std::rethrow_exception(error);
  }
  // A cancelled load says nothing about the state of the files, so they are kept.
  if (RetryPolicy::isCancellation(error)) {
    downloadLogger().info("Load cancelled; preserving model cache. " + description);
    std::rethrow_exception(error);
  }
  // Rethrown without a second attempt here: when to try again is left to the caller, who then
  // finds the files that have already arrived.
  if (RetryPolicy::isRetryable(error)) {
    downloadLogger().warning("Load failed with transient network error; preserving model cache for resume. " +
                             description);
    std::rethrow_exception(error);
  }
  if (downloadCannotFix(error)) {
    downloadLogger().warning("Load failed with an error a new download cannot fix; preserving model cache. " +
                             description);
    std::rethrow_exception(error);
  }
  downloadLogger().warning("First load failed: " + description);
  downloadLogger().info("Deleting cache and re-downloading\u2026");
  // Works on the whole repository folder, not just on the bundle that failed, so the second
  // attempt has to download everything it needs again.
  ModelCache::purgeCorruptedCache(folder);
}

// Ends in a throw on each path, which is why its callers have no return after it. The size
// diagnosis sends requests to the hub, so a cancelled load skips it.
void ModelHub::afterSecondFailure(std::exception_ptr error, Repo repo, const fs::path& directory,
                                  const NameSet& requiredFiles) {
  if (!RetryPolicy::isCancellation(error)) logLoadFailureSizeDiagnosis(repo, directory, requiredFiles);
  std::rethrow_exception(error);
}

ModelHub::LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                            const fs::path& directory, platform::ml::MLComputeUnits computeUnits,
                                            const std::optional<std::string>& variant, const DownloadConfig& config,
                                            const ProgressHandler& progressHandler) {
  // Only the configuration differs between the two overloads; the lock and the recovery are in the
  // other one.
  return loadModels(repo, modelNames, directory, MLModelConfigurationUtils::defaultConfiguration(computeUnits), variant,
                    config, progressHandler);
}

ModelHub::LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                            const fs::path& directory,
                                            const platform::ml::MLModelConfiguration& configuration,
                                            const std::optional<std::string>& variant, const DownloadConfig& config,
                                            const ProgressHandler& progressHandler) {
  SystemInfo::logOnce(downloadLogger());
  // Lives until this function returns or throws, so the first attempt, the purge and the second
  // attempt run under one hold of the lock.
  auto repositoryLock = lockRepository(directory / repo.folderName());
  try {
    return loadModelsOnce(repo, modelNames, directory, configuration, variant, config, progressHandler);
  } catch (...) {
    recoverFromFirstFailure(std::current_exception(), directory / repo.folderName());
  }
  try {
    return loadModelsOnce(repo, modelNames, directory, configuration, variant, config, progressHandler);
  } catch (...) {
    // Rebuilds the set that loadModelsOnce asked for: the variant's standard names together with
    // the requested ones.
    NameSet required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(modelNames.begin(), modelNames.end());
    afterSecondFailure(std::current_exception(), repo, directory, required);
  }
}

// One attempt with no recovery of its own; exceptions go up to loadModels. The variant's standard
// names must be in the cache as well, although only the bundles in modelNames are loaded and
// returned.
ModelHub::LoadedModels ModelHub::loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                const fs::path& directory,
                                                const platform::ml::MLModelConfiguration& configuration,
                                                const std::optional<std::string>& variant, const DownloadConfig& config,
                                                const ProgressHandler& progressHandler) {
  SystemInfo::logOnce(downloadLogger());
  fs::create_directories(directory);
  // With std::filesystem an absolute name would replace the folder in folder / name, so the names
  // are vetted before paths are built from them.
  for (const auto& name : modelNames) safeRelativePath(name);
  const fs::path folder = directory / repo.folderName();
  const NameSet standard = ModelNames::getRequiredModelNames(repo, variant);
  NameSet extra;
  for (const auto& name : modelNames)
    if (!standard.contains(name)) extra.insert(name);
  NameSet wanted = standard;
  wanted.insert(extra.begin(), extra.end());
  if (ModelCache::missingModels(folder, wanted).empty()) {
    downloadLogger().info("Found " + repo.folderName() + " locally, no download needed");
    // Reports 0.5, the point where a download would have ended, so that the loading half of the
    // bar is the same with and without one.
    if (progressHandler) progressHandler({0.5, DownloadPhase::downloading(0, 0)});
  } else if (!offlineMode()) {
    downloadLogger().info("Models not found in cache at " + folder.string());
    download(repo, directory, variant, extra, config, progressHandler);
  } else {
    const auto missing = ModelCache::missingModels(folder, wanted);
    downloadLogger().error("Offline mode: required models missing at " + folder.string() + ": " + bracketList(missing));
    throw DownloadError::modelMissing(repo.folderName(), missing);
  }

  LoadedModels models;
  const size_t n = modelNames.size();
  // Loads one bundle after another in the caller's order. With 4 names the reports are 0.5, 0.625,
  // 0.75 and 0.875, and 1.0 follows after the loop. No names give an empty map; a name given twice
  // is loaded twice and the later model is kept.
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = modelNames[i];
    // Comes before the load, so that a layout that is refused ends the attempt here. Models loaded
    // so far are then dropped with the local map.
    ModelCache::validateCompiledModelLayout(folder / name, name);
    if (progressHandler)
      progressHandler({0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n), DownloadPhase::compiling(name)});
    const auto start = std::chrono::steady_clock::now();
    models[name] = platform::ml::MLModel::load(folder / name, configuration);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // snprintf cuts its output at the buffer's size, so a very long number cannot run past the
    // end.
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", milliseconds);
    downloadLogger().info("Compiled model " + name + " in " + elapsed + " ms :: " + SystemInfo::summary());
  }
  if (progressHandler) progressHandler({1.0, DownloadPhase::compiling("")});
  return models;
}

// Lists the required files on the hub and tells three cases apart in the log: nothing listed, some
// local files too small, or none too small. It changes nothing in the cache, and offline it
// returns at once because it needs the listing.
void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const NameSet& requiredFiles) {
  if (offlineMode()) return;
  const fs::path folder = directory / repo.folderName();
  const std::optional<std::string> subPath = repo.subPath();
  std::vector<std::string> wanted;
  // Hub paths carry the subfolder and required names do not: with v2 as the subfolder,
  // Encoder.mlmodelc is looked for as v2/Encoder.mlmodelc.
  for (const auto& name : requiredFiles) wanted.push_back(subPath ? *subPath + "/" + name : name);
  std::vector<RemoteFile> listed;
  // The first page asked and its answer, to say where an empty listing came from.
  std::optional<std::pair<std::string, int>> firstPage;
  const HFTreeLister::PageLoader load = HFTreeLister::fetch(HFClient::session());
  // Wraps the real loader and passes each page on unchanged. Later answers do not overwrite the
  // first, and a request that throws records nothing. The references it captures are good because
  // the listing ends within this function.
  const HFTreeLister::PageLoader recordingLoad = [&](const platform::net::URL& url) {
    auto page = load(url);
    if (!firstPage) firstPage.emplace(url.absoluteString(), page.second.statusCode);
    return page;
  };
  try {
    listed = HFTreeLister::listTree(
        repo.remotePath(), subPath.value_or(""),
        [&wanted](const std::string& p, bool isDirectory) {
          for (const auto& w : wanted) {
            // Takes a wanted entry and what lies inside it; the slash keeps EncoderLarge from
            // passing as part of Encoder. The next line lets the listing enter the folders above,
            // such as v2 for v2/Encoder.mlmodelc.
            if (p == w || p.starts_with(w + "/")) return true;
            if (isDirectory && w.starts_with(p + "/")) return true;
          }
          return false;
        },
        recordingLoad);
  } catch (...) {
    // The exception stops here, because afterSecondFailure still has to rethrow the load's own
    // error and a failed listing must not take its place.
    downloadLogger().warning("Load-failure size diagnosis unavailable: " + describeError(std::current_exception()));
    return;
  }
  // The subfolder is handed over too, since the listed paths include it and the local folder does
  // not.
  const auto shortFiles = ModelCache::undersizedFiles(listed, folder, subPath);
  if (listed.empty()) {
    // Nothing to compare: saying that every file matches would send the user looking
    // at the hardware instead of at the hub.
    downloadLogger().error("Load still failing and the hub listed none of the " + std::to_string(requiredFiles.size()) +
                           " required " + repo.folderName() + " files, so their sizes cannot be checked (" +
                           (firstPage ? firstPage->first + " answered HTTP " + std::to_string(firstPage->second)
                                      : std::string("no listing request was answered")) +
                           ").");
  } else if (!shortFiles.empty()) {
    std::string joined;
    for (const auto& entry : shortFiles) joined += (joined.empty() ? "" : ", ") + entry;
    downloadLogger().error("Load still failing and " + std::to_string(shortFiles.size()) + " " + repo.folderName() +
                           " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                           "clear it (ModelHub.clearCache) and re-download: " +
                           joined);
  } else {
    // The number is that of the listed files, not of the required names, as one bundle is made up
    // of several files.
    downloadLogger().error("Load still failing but all " + std::to_string(listed.size()) + " required " +
                           repo.folderName() +
                           " files match their published HuggingFace sizes \u2014 the download is intact and "
                           "re-downloading cannot fix this. The model likely cannot run on this hardware/OS (see issue "
                           "#828); try a different precision or variant.");
  }
}

// Refuses offline before a request is built. The body is held in memory, so the call passes a
// limit on its size.
std::pair<std::string, platform::net::HttpResponse> ModelHub::fetchWithAuth(const platform::net::URL& from) {
  if (offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + from.absoluteString() + ")");
  platform::net::HttpRequest request = HFClient::smallFetchRequest(from.absoluteString(), 1800);
  HFClient::authorize(request);
  return HFClient::session().data(request, HFClient::limits().maximumSmallFileBytes);
}

std::string ModelHub::fetchFile(const platform::net::URL& from, const std::string& description, int maxAttempts,
                                double minBackoff) {
  return FileDownloader::fetchData(from, description, maxAttempts, minBackoff);
}

// The error_code overload keeps a failed removal from throwing. It does not take the folder's
// lock, so keeping it apart from loads of the same repository is up to the caller.
void ModelHub::clearCache(Repo repo, const fs::path& directory) {
  std::error_code ignored;
  fs::remove_all(directory / repo.folderName(), ignored);
}

// Removes two fixed places under the user's directories. A cache that a caller keeps in a
// directory elsewhere is not touched; clearCache serves for that. As there, a removal that fails
// does not throw, so the second place is tried whatever happens to the first.
void ModelHub::clearAllCaches() {
  std::error_code ignored;
  fs::remove_all(platform::system::applicationSupportDirectory() / "Corvane" / "Models", ignored);
  fs::remove_all(platform::system::homeDirectory() / ".cache" / "corvane", ignored);
  downloadLogger().info("All model caches cleared");
}

}  // namespace corvane
