/*
 * Brings a repository's files from the hub into a local folder, in two ways. The first download
 * works out which names the variant needs, lists the matching tree, fetches bundle descriptions
 * ahead of the other files so that a foreign format stops it early, then ensures the files one
 * after another and ends with a check that the required models are there. The second takes a
 * subdirectory and shares its files among worker threads, which stop at the first failure. Both
 * refuse to run offline, vet paths before writing to them and list through a ListingSession. The
 * offline switch and the shared session are HFClient's.
 */
#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/DownloadLog.hpp"
#include "Corvane/Shared/Download/DownloadProgressReporting.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "platform/ml/CompiledModelFormat.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// True for a bundle folder itself and for what lies inside one at any depth: Model.mlmodelc and
// Model.mlmodelc/weights/weight.bin both count, Model.mlmodelc.zip does not.
bool belongsToBundle(const std::string& path) {
  return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") || path.find(".mlmodelc/") != std::string::npos ||
         path.find(".mlpackage/") != std::string::npos;
}

// The listing session: the shared client, or one of the caller's configuration that
// lives as long as the call.
class ListingSession {
 public:
  explicit ListingSession(const FileDownloader::Configuration& configuration) {
    if (configuration) own_ = std::make_unique<platform::net::HttpSession>(*configuration);
  }
  // Only a session made here is closed; the shared one stays usable for other callers.
  ~ListingSession() {
    if (own_) own_->finishTasksAndInvalidate();
  }
  // When the session is its own, the reference is good only while this object lives, so callers
  // keep the ListingSession in scope until the listing is over.
  platform::net::HttpSession& get() { return own_ ? *own_ : HFClient::session(); }

 private:
  std::unique_ptr<platform::net::HttpSession> own_;
};

// A bundle's description, directly inside the bundle folder: what tells whether the
// bundle is in this build's format.
bool isBundleDescription(const RemoteFile& file) {
  const fs::path path(file.path);
  const std::string bundle = path.parent_path().filename().string();
  const std::string name = path.filename().string();
  return (bundle.ends_with(".mlmodelc") && name == platform::ml::detail::descriptionFileName) ||
         (bundle.ends_with(".mlpackage") && name == platform::ml::detail::packageManifestFileName);
}

// A file larger than metadata can be is no description of ours, whatever it holds.
bool holdsModelDescription(const fs::path& file) {
  // A file that gives no text counts as no description, so its bundle is then taken for a foreign
  // one.
  const auto text = platform::system::readRegularFile(file, platform::system::ReadLimit::metadata);
  return text && platform::ml::isModelDescription(*text);
}

// Stops a download whose bundles are in another runtime's format once their
// descriptions are in, before their large files: such bundles cannot load here,
// however often they are fetched. Their folders go, so that no cache check takes a
// lone description for a whole bundle.
void refuseForeignBundles(Repo repo, const std::vector<std::pair<std::string, fs::path>>& descriptions) {
  std::vector<std::string> foreign;
  for (const auto& [hubPath, local] : descriptions) {
    if (holdsModelDescription(local)) continue;
    // One foreign bundle does not end the loop: the folder of each is removed before the throw,
    // while the error names the first. A removal that fails is ignored, so that the format error
    // is still what the caller gets.
    foreign.push_back(hubPath);
    std::error_code ignored;
    fs::remove_all(local.parent_path(), ignored);
  }
  if (foreign.empty()) return;
  auto error = DownloadError::unsupportedModelFormat(repo.rawValue(), ModelRegistry::baseURL(), foreign.front());
  downloadLogger().error(error.errorDescription());
  throw error;
}

// Gives the base for progress fractions. A negative size counts as 0, so 100, -1 and 50 make 150,
// and a sum beyond 64 bits throws instead of wrapping round to a wrong total.
std::int64_t totalSize(const std::vector<RemoteFile>& files) {
  std::int64_t total = 0;
  for (const auto& file : files)
    if (__builtin_add_overflow(total, std::max<std::int64_t>(0, file.size), &total))
      throw DownloadError::invalidResponse();  // sizes no real repository can have
  return total;
}

}  // namespace

bool ModelHub::offlineMode() { return HFClient::offlineMode(); }
void ModelHub::setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }
platform::net::HttpSession& ModelHub::session() { return HFClient::session(); }

// The returned predicate outlives this call, so it holds copies of the subfolder and the patterns.
// The patterns are name prefixes that end in a slash; an empty list of them means no restriction
// by name.
HFTreeLister::IncludePredicate ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                         const std::vector<std::string>& patterns) {
  return [subPath, patterns](const std::string& p, bool isDirectory) {
    // The entry lies inside a wanted name: the pattern v2/Encoder.mlmodelc/ takes
    // v2/Encoder.mlmodelc/model.bin.
    const auto matches = [&] {
      return std::any_of(patterns.begin(), patterns.end(),
                         [&](const std::string& pattern) { return p.starts_with(pattern); });
    };
    // The directory is above a wanted name or is that name: for the same pattern, v2 and
    // v2/Encoder.mlmodelc both lead to it. Without this the listing would stop before it reached
    // the bundle.
    const auto leadsTo = [&] {
      return std::any_of(patterns.begin(), patterns.end(),
                         [&](const std::string& pattern) { return pattern.starts_with(p + "/"); });
    };
    if (isDirectory) {
      if (!subPath) return patterns.empty() || matches() || leadsTo();
      // Other directories under the subfolder are entered freely, but a bundle only when it is
      // wanted; otherwise the listing would walk through bundles that the variant does not need.
      if (belongsToBundle(p) && !patterns.empty()) {
        const std::string withSlash = p + "/";
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& pattern) { return withSlash.starts_with(pattern); }) ||
               leadsTo();
      }
      return p == *subPath || p.starts_with(*subPath + "/") || matches() || leadsTo();
    }
    // A required plain file such as vocab.json has the pattern vocab.json/, which its own path
    // does not start with, so loose files come in by their extension instead.
    if (!subPath) return patterns.empty() || matches() || p.ends_with(".json") || p.ends_with(".txt");
    if (!p.starts_with(*subPath + "/")) return false;
    // Must come before the extension test: bundles can hold .json and .bin files of their own, and
    // those of an unwanted bundle would otherwise be let in by the next line.
    if (belongsToBundle(p)) return patterns.empty() || matches();
    return patterns.empty() || matches() || p.ends_with(".json") || p.ends_with(".model") || p.ends_with(".bin");
  };
}

void ModelHub::download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                        const NameSet& additionalModelNames, const DownloadConfig& config,
                        const ProgressHandler& progressHandler, const FileDownloader::Configuration& configuration) {
  const std::string folderName = repo.folderName();
  // Tested before a folder is made or a request is sent.
  if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + ")");

  NameSet required = ModelNames::getRequiredModelNames(repo, variant);
  required.insert(additionalModelNames.begin(), additionalModelNames.end());
  // Called for its throw alone, so that an unsafe name is refused before it becomes part of a
  // pattern.
  for (const auto& name : required) safeRelativePath(name);

  downloadLogger().info("Downloading " + folderName + " from HuggingFace...");
  ListingSession listingSession(configuration);
  const fs::path repoFolder = to / folderName;
  fs::create_directories(repoFolder);

  const std::optional<std::string> subPath = repo.subPath();
  std::vector<std::string> patterns;
  // The closing slash keeps a name from matching a longer neighbour: Model/ is no prefix of
  // ModelLarge/config.json.
  for (const auto& name : required) patterns.push_back(subPath ? *subPath + "/" + name + "/" : name + "/");

  if (progressHandler) progressHandler({0.0, DownloadPhase::listing()});
  const auto fetch = HFTreeLister::fetch(listingSession.get());
  std::vector<RemoteFile> files =
      HFTreeLister::listTree(repo.remotePath(), subPath.value_or(""), repoIncludeRule(subPath, patterns), fetch);

  // Plain files that a variant needs may lie outside its subfolder. Those whose last path
  // component did not turn up are looked for again from the repository's root. Bundles are
  // skipped, because their names are folders and the listing holds files.
  if (subPath) {
    std::set<std::string> listedNames;
    for (const auto& file : files) listedNames.insert(fs::path(file.path).filename().string());
    std::set<std::string> missing;
    for (const auto& name : required) {
      if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
      const std::string last = fs::path(name).filename().string();
      if (!listedNames.contains(last)) missing.insert(name);
    }
    if (!missing.empty()) {
      auto fallback = HFTreeLister::listTree(
          repo.remotePath(), "",
          [&missing](const std::string& path, bool isDirectory) {
            // Refusing directories keeps this second listing to the repository's top level.
            return !isDirectory && missing.contains(fs::path(path).filename().string());
          },
          fetch);
      files.insert(files.end(), fallback.begin(), fallback.end());
    }
  }

  downloadLogger().info("Found " + std::to_string(files.size()) + " files to download");
  // The bundles' descriptions come first and are checked before anything else is fetched.
  const int descriptionCount = static_cast<int>(
      std::distance(files.begin(), std::stable_partition(files.begin(), files.end(), isBundleDescription)));
  // The hub path is kept for the error message, the local path for reading the description and
  // removing its folder.
  std::vector<std::pair<std::string, fs::path>> descriptions;
  const std::int64_t totalBytes = totalSize(files);
  const ProgressReporter reporter{progressHandler, 0.5};
  std::int64_t completedBytes = 0;
  const int n = static_cast<int>(files.size());
  for (int i = 0; i < n; ++i) {
    // Reached when the last description has been fetched and no other file has been asked for.
    // Without descriptions the list is empty and the call does nothing.
    if (i == descriptionCount) refuseForeignBundles(repo, descriptions);
    const RemoteFile& file = files[i];
    std::string localPath = file.path;
    // The subfolder is dropped locally: with v2 as the subfolder, v2/Encoder.mlmodelc/model.bin
    // lands at Encoder.mlmodelc/model.bin, in line with the required names, which carry no
    // subfolder. Files from the root listing keep their path.
    if (subPath && localPath.starts_with(*subPath + "/")) localPath = localPath.substr(subPath->size() + 1);
    const fs::path destination = repoFolder / safeRelativePath(localPath);
    if (i < descriptionCount) descriptions.emplace_back(file.path, destination);
    FileDownloader::ByteCallback onBytes;
    if (progressHandler) onBytes = *reporter.liveBytesCallback(completedBytes, totalBytes, i, n, file.path);
    const auto outcome =
        FileDownloader::ensure(file, repo.remotePath(), destination, to, config, configuration, onBytes);
    // An empty file adds no bytes and gets no report. One already present adds its bytes, so that
    // later fractions come out right, but is not reported either.
    if (outcome == FileDownloader::Outcome::createdEmpty) continue;
    completedBytes += std::max<std::int64_t>(0, file.size);
    if (outcome == FileDownloader::Outcome::alreadyPresent) continue;
    if ((i + 1) % 10 == 0 || i == n - 1)
      downloadLogger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) + " files");
    if (progressHandler) {
      // This phase fills half of the bar: 300 of 1200 bytes is 0.25 and is reported as 0.125. When
      // the sizes add up to 0 the share of files is used, which also avoids dividing by zero.
      const double fraction = totalBytes >= 1 ? static_cast<double>(completedBytes) / static_cast<double>(totalBytes)
                                              : static_cast<double>(i + 1) / n;
      progressHandler({0.5 * std::min(1.0, fraction), DownloadPhase::downloading(i + 1, n)});
    }
  }
  // When the list holds nothing but descriptions the check inside the loop is not reached, so it
  // is made here.
  if (descriptionCount == n) refuseForeignBundles(repo, descriptions);

  // A required model that the hub did not list causes no error in the loop, so the result is
  // checked against the names at the end.
  ModelCache::verifyModelsPresent(repoFolder, required, repo.remotePath() + " on " + ModelRegistry::baseURL());
  downloadLogger().info("Downloaded all required models for " + folderName);
}

// Unlike the other overload, this one keeps the whole hub path under `to`, reports progress up to
// 1.0, and checks neither bundle formats nor required models.
void ModelHub::download(Repo repo, const std::string& subdirectory, const fs::path& to, const DownloadConfig& config,
                        const ProgressHandler& progressHandler,
                        const std::function<bool(const std::string&)>& shouldSkip,
                        const FileDownloader::Configuration& configuration) {
  const std::string folderName = repo.folderName();
  if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + "/" + subdirectory + ")");
  safeRelativePath(subdirectory);
  ListingSession listingSession(configuration);
  if (progressHandler) progressHandler({0.0, DownloadPhase::listing()});
  const auto files = HFTreeLister::listTree(
      repo.remotePath(), subdirectory,
      [&shouldSkip](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); },
      HFTreeLister::fetch(listingSession.get()));
  const int n = static_cast<int>(files.size());
  downloadLogger().info("Found " + std::to_string(n) + " files in " + subdirectory);
  std::vector<fs::path> destinations;
  // All destinations are vetted before a thread starts, so one unsafe path stops the download with
  // nothing fetched. The workers only read this vector and need no lock for it.
  for (const auto& file : files) destinations.push_back(to / safeRelativePath(file.path));
  const std::int64_t totalBytes = totalSize(files);
  // With no files no worker will report, so completion is told at once.
  if (progressHandler) progressHandler({n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n)});

  ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, n);
  // At least one worker, but no more than there are files: for 3 files a limit of 0 gives 1 worker
  // and a limit of 8 gives 3. With no files there are no workers.
  const int width = std::min(std::max(1, config.maxConcurrentFiles), n);
  // The group's token: the first failure cancels the files still running.
  const platform::net::CancellationToken group = platform::net::CancellationToken::current().child();
  std::atomic<int> nextIndex{0};
  std::mutex failureMutex;
  std::exception_ptr firstFailure;

  const auto work = [&] {
    // Puts this thread's downloads under the group's token, as ensure is passed none.
    platform::net::CancellationScope scope(group);
    for (;;) {
      if (group.isCancelled()) return;
      // The atomic counter hands out each index once, so no two workers fetch the same entry; n or
      // more means that the list is used up.
      const int i = nextIndex.fetch_add(1);
      if (i >= n) return;
      try {
        const RemoteFile& file = files[i];
        FileDownloader::ByteCallback onBytes;
        if (file.size > 0 && progressHandler) onBytes = *progress.liveBytesCallback(i, file.path);
        const auto outcome = FileDownloader::ensure(file, repo.remotePath(), destinations[i], std::nullopt, config,
                                                    configuration, onBytes);
        const int k = progress.fileFinished(i, file.size);
        // With 12 files the count is logged at 5, 10 and 12, unless the file that brings it there
        // was already present.
        if (outcome != FileDownloader::Outcome::alreadyPresent && (k % 5 == 0 || k == n))
          downloadLogger().info("Downloaded " + std::to_string(k) + "/" + std::to_string(n) + " " + subdirectory +
                                " files");
      } catch (...) {
        {
          // An exception that left the thread would end the process, so it is stored. It is stored
          // before the cancel below, so that the cancellations other workers then run into do not
          // take the place of the cause.
          std::lock_guard lock(failureMutex);
          if (!firstFailure) firstFailure = std::current_exception();
        }
        group.cancel();
        return;
      }
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < width; ++w) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();
  // Rethrown only after the joins, since the workers use this function's locals by reference.
  if (firstFailure) std::rethrow_exception(firstFailure);
  // Workers also return without an error when the token is cancelled from outside; without this
  // test a partial download would pass for a finished one.
  if (group.isCancelled()) throw platform::net::CancellationError();
  downloadLogger().info("Downloaded " + subdirectory + " from " + folderName);
}

}  // namespace corvane
