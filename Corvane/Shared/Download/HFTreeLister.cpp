/*
 * Collects the files of a hub repository by a depth-first walk. `listTree` builds one walk object,
 * whose `list` loads a page through the given loader, has the answer checked, keeps the files the
 * predicate accepts and calls itself for accepted directories before going on to the next page.
 * The visited pages, visited directories, entry count and start time are shared by all levels, so
 * the bounds apply to the walk as a whole. The loader is passed in, which keeps the walk
 * independent of how pages are fetched.
 */
#include "Corvane/Shared/Download/HFTreeLister.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "platform/system/JsonDepth.hpp"

namespace corvane {

namespace {

const AppLogger& listerLogger() {
  static const AppLogger logger("HFTreeLister");
  return logger;
}

// One walk over a repository tree. A hub that lists a directory inside itself,
// nests without end or pages without end fails the walk instead of exhausting the
// stack, the memory or the caller's patience.
class TreeWalk {
 public:
  // Keeps references to its three arguments, so they must outlive the walk. The limits are copied
  // and the clock starts at construction, which means a later `setLimits` does not move the bounds
  // of a walk under way.
  TreeWalk(const std::string& repoRemotePath, const HFTreeLister::IncludePredicate& include,
           const HFTreeLister::PageLoader& fetch)
      : repoRemotePath_(repoRemotePath), include_(include), fetch_(fetch) {}

  void list(const std::string& startingAt, int depth, std::vector<RemoteFile>& result) {
    // Recorded before any page is loaded, so a directory that lists itself or an ancestor is
    // caught at its second entry, well before the depth bound.
    if (!directories_.insert(startingAt).second) refuse("lists the directory " + startingAt + " a second time");
    // The start has depth 0, so with a maximum of 32 a directory 32 levels below it is still
    // listed and one at level 33 fails the walk.
    if (depth > limits_.maximumListingDepth)
      refuse("nests directories deeper than " + std::to_string(limits_.maximumListingDepth) + " levels at " +
             startingAt);
    platform::net::URL page =
        ModelRegistry::apiModels(repoRemotePath_, startingAt.empty() ? "tree/main" : "tree/main/" + startingAt);
    for (;;) {
      // Page count and time are tested before each load, so a walk at its bound sends no further
      // request. A load already running is not interrupted here; its own request limits end it.
      if (visitedPages_.size() >= limits_.maximumListingPages)
        refuse("runs past " + std::to_string(limits_.maximumListingPages) + " pages");
      if (std::chrono::steady_clock::now() - start_ > std::chrono::duration<double>(limits_.maximumListingSeconds))
        refuse("takes longer than " + std::to_string(static_cast<long long>(limits_.maximumListingSeconds)) + " s");
      visitedPages_.insert(page.absoluteString());
      const auto [body, response] = fetch_(page);
      const nlohmann::json entries = checkedEntries(body, response, page, startingAt);
      // Counts what the hub sent before the predicate filters it, so a tree full of unwanted
      // entries still reaches the bound.
      entryCount_ += entries.size();
      if (entryCount_ > limits_.maximumListingEntries)
        refuse("holds more than " + std::to_string(limits_.maximumListingEntries) + " entries");

      for (const auto& entry : entries) {
        const auto path = entry.find("path");
        const auto type = entry.find("type");
        // An entry without a textual path and type is skipped, while one that is not an object at
        // all has already failed the page in `checkedEntries`.
        if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) continue;
        const std::string entryPath = path->get<std::string>();
        const std::string entryType = type->get<std::string>();
        if (entryType == "directory" && include_(entryPath, true)) {
          // Descends at once, so a directory's files stand in the result where the directory was
          // listed. This level's page stays in memory meanwhile.
          list(entryPath, depth + 1, result);
        } else if (entryType == "file" && include_(entryPath, false)) {
          const auto size = entry.find("size");
          // A size is kept only when it is a whole number that fits a signed 64-bit value.
          // 9223372036854775808, one past the maximum, would turn negative in the conversion, so
          // it becomes -1 (unknown), as does a fractional or missing size.
          const bool integral = size != entry.end() && (size->is_number_integer() || size->is_number_unsigned()) &&
                                !(size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX);
          result.push_back({entryPath, integral ? size->get<std::int64_t>() : -1});
        }
      }

      const auto next = HFClient::nextPageURL(response);
      if (!next) return;
      // A repeated page ends this directory only: the files found so far are kept and the calling
      // level goes on with its next entry. Without the check, two pages naming each other would
      // loop until a bound failed the whole walk.
      if (visitedPages_.contains(next->absoluteString())) {
        listerLogger().warning("Pagination cursor for " + (startingAt.empty() ? std::string("repo root") : startingAt) +
                               " repeats " + next->absoluteString() + "; stopping after " +
                               std::to_string(visitedPages_.size()) + " page(s).");
        return;
      }
      page = *next;
    }
  }

 private:
  // The page's entries, or the error that the answer is.
  nlohmann::json checkedEntries(const std::string& body, const platform::net::HttpResponse& response,
                                const platform::net::URL& page, const std::string& startingAt) const {
    const int status = response.statusCode;
    // These two statuses get an error type of their own, which lets a caller tell a hub that wants
    // a pause from one that refuses the listing.
    if (status == 429 || status == 503) {
      throw DownloadError::rateLimited(
          status, "Rate limited while " +
                      (startingAt.empty() ? std::string("listing files") : "listing files in " + startingAt) +
                      " (HTTP " + std::to_string(status) + ")");
    }
    // The status first: a hub's "not found" page is not a rate limit, whatever its body.
    const std::string listed = repoRemotePath_ + (startingAt.empty() ? std::string() : "/" + startingAt);
    if (status < 200 || status > 299)
      throw DownloadError::downloadFailed("the file list of " + listed,
                                          HFClient::httpStatusError(status, page.absoluteString()));
    HFClient::validateJSONResponse(body, listed);
    // The parser is bounded in nesting as well, since a small body of nothing but opening brackets
    // could otherwise drive a recursive reader very deep.
    auto read = platform::system::readJsonWithinDepth<nlohmann::json>(body);
    if (read.outcome != platform::system::JsonReadOutcome::parsed) {
      listerLogger().warning("Listing page " + page.absoluteString() + " is " +
                             (read.outcome == platform::system::JsonReadOutcome::tooDeep
                                  ? "JSON " + platform::system::jsonTooDeepText()
                                  : std::string("not JSON")));
      throw DownloadError::invalidResponse();
    }
    const nlohmann::json entries = std::move(read.value);
    if (!entries.is_array()) throw DownloadError::invalidResponse();
    for (const auto& entry : entries)
      if (!entry.is_object()) throw DownloadError::invalidResponse();
    return entries;
  }

  // Logs the specific reason and then throws the general error, so the log is the only place that
  // tells which bound was passed.
  [[noreturn]] void refuse(const std::string& reason) const {
    listerLogger().warning("The listing of " + repoRemotePath_ + " " + reason + "; giving up.");
    throw DownloadError::invalidResponse();
  }

  const std::string& repoRemotePath_;
  const HFTreeLister::IncludePredicate& include_;
  const HFTreeLister::PageLoader& fetch_;
  const HubLimits limits_ = HFClient::limits();
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // One set for the whole walk, so that a cursor cycling through subdirectories
  // cannot keep the walk going.
  std::set<std::string> visitedPages_;
  std::set<std::string> directories_;
  std::size_t entryCount_ = 0;
};

}  // namespace

HFTreeLister::PageLoader HFTreeLister::fetch(platform::net::HttpSession& session) {
  // The loader holds the session by reference, so the session must outlive it. The offline switch
  // is read for every page: turning it on during a walk stops the walk at its next page.
  return [&session](const platform::net::URL& url) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
    platform::net::HttpRequest request = HFClient::smallFetchRequest(url.absoluteString(), 1800);
    HFClient::authorize(request);
    return session.data(request, HFClient::limits().maximumListingPageBytes);
  };
}

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& startingAt,
                                               const IncludePredicate& include, const PageLoader& fetch) {
  std::vector<RemoteFile> result;
  TreeWalk(repoRemotePath, include, fetch).list(startingAt, 0, result);
  return result;
}

}  // namespace corvane
