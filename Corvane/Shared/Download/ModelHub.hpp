#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/FileDownloader.hpp"
#include "Corvane/Shared/Download/HFTreeLister.hpp"
#include "Corvane/Shared/Download/NameSet.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// Gets model repositories from the hub into the local model cache and loads them.
class ModelHub {
 public:
  // The library-wide offline switch (the hub client's flag): listings, file
  // downloads and fetches fail with networkDisabled, and loads never delete.
  static bool offlineMode();
  static void setOfflineMode(bool offline);
  static platform::net::HttpSession& session();

  // Fills the repository folder `to`/`folderName` with the files the repository
  // needs for `variant` (plus `additionalModelNames`), one file at a time,
  // reporting progress from 0 to 0.5. Paths from the listing or the variant that
  // could leave that folder are refused with UnsafePathError.
  static void download(Repo repo, const std::filesystem::path& to,
                       const std::optional<std::string>& variant = std::nullopt,
                       const NameSet& additionalModelNames = {},
                       const DownloadConfig& config = DownloadConfig::default_(),
                       const ProgressHandler& progressHandler = {},
                       const FileDownloader::Configuration& configuration = std::nullopt);

  // Fetches every file under `subdirectory` that `shouldSkip` does not refuse to
  // `to`/<hub path>, up to `config.maxConcurrentFiles` at once.
  static void download(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                       const DownloadConfig& config, const ProgressHandler& progressHandler = {},
                       const std::function<bool(const std::string&)>& shouldSkip = {},
                       const FileDownloader::Configuration& configuration = std::nullopt);

  // Which listed entries a repository download enters and fetches.
  static HFTreeLister::IncludePredicate repoIncludeRule(const std::optional<std::string>& subPath,
                                                        const std::vector<std::string>& patterns);

  static void clearCache(Repo repo, const std::filesystem::path& directory);
  static void clearAllCaches();

  // Makes sure `requiredFiles` are whole in the cache (downloading what is not),
  // runs `load`, and once, when that fails with an error a fresh download may fix,
  // purges the repository folder, downloads again and loads again. Loads of one
  // repository folder run one at a time in this process.
  template <typename Result>
  static Result loadWithRecovery(Repo repo, const std::filesystem::path& directory, const NameSet& requiredFiles,
                                 const std::optional<std::string>& variant, const DownloadConfig& config,
                                 const ProgressHandler& progressHandler, const std::function<Result()>& load) {
    auto repositoryLock = lockRepository(directory / repo.folderName());
    fillCache(repo, directory, requiredFiles, variant, config, progressHandler);
    try {
      return load();
    } catch (...) {
      recoverFromFirstFailure(std::current_exception(), directory / repo.folderName());
    }
    fillCache(repo, directory, requiredFiles, variant, config, progressHandler);
    try {
      return load();
    } catch (...) {
      afterSecondFailure(std::current_exception(), repo, directory, requiredFiles);
    }
  }

  using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::MLModel>>;
  // Loads compiled bundles by name from the repository folder, under the same
  // recovery policy; progress runs from 0.5 to 1.0 while loading.
  static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                 const std::filesystem::path& directory, platform::ml::MLComputeUnits computeUnits,
                                 const std::optional<std::string>& variant = std::nullopt,
                                 const DownloadConfig& config = DownloadConfig::default_(),
                                 const ProgressHandler& progressHandler = {});
  // The same with a whole model configuration (threads, not only compute units).
  static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                 const std::filesystem::path& directory,
                                 const platform::ml::MLModelConfiguration& configuration,
                                 const std::optional<std::string>& variant = std::nullopt,
                                 const DownloadConfig& config = DownloadConfig::default_(),
                                 const ProgressHandler& progressHandler = {});

  // Logs whether cached files are shorter than the hub lists them, or all match.
  static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                          const NameSet& requiredFiles);

  // One GET on the shared client, with the token when it goes to the hub; any status.
  static std::pair<std::string, platform::net::HttpResponse> fetchWithAuth(const platform::net::URL& from);
  // A small file into memory with the file downloader's checks and retries.
  static std::string fetchFile(const platform::net::URL& from, const std::string& description, int maxAttempts,
                               double minBackoff);

 private:
  static std::unique_lock<std::recursive_mutex> lockRepository(const std::filesystem::path& folder);
  static void fillCache(Repo repo, const std::filesystem::path& directory, const NameSet& requiredFiles,
                        const std::optional<std::string>& variant, const DownloadConfig& config,
                        const ProgressHandler& progressHandler);
  // Rethrows the first failure unless it calls for a purge; purges when it does.
  static void recoverFromFirstFailure(std::exception_ptr error, const std::filesystem::path& folder);
  [[noreturn]] static void afterSecondFailure(std::exception_ptr error, Repo repo,
                                              const std::filesystem::path& directory, const NameSet& requiredFiles);
  static LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                     const std::filesystem::path& directory,
                                     const platform::ml::MLModelConfiguration& configuration,
                                     const std::optional<std::string>& variant, const DownloadConfig& config,
                                     const ProgressHandler& progressHandler);
};

}  // namespace corvane
