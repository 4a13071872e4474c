#include "Corvane/Shared/Download/HFTreeLister.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"

namespace corvane {

namespace {

const AppLogger& listerLogger() {
  static const AppLogger logger("HFTreeLister");
  return logger;
}

void listInto(const std::string& repoRemotePath, const std::string& startingAt,
              const HFTreeLister::IncludePredicate& include, const HFTreeLister::PageLoader& fetch,
              std::set<std::string>& visited, std::vector<RemoteFile>& result) {
  platform::net::URL page =
      ModelRegistry::apiModels(repoRemotePath, startingAt.empty() ? "tree/main" : "tree/main/" + startingAt);
  for (;;) {
    visited.insert(page.absoluteString());
    const auto [body, response] = fetch(page);
    if (response.statusCode == 429 || response.statusCode == 503) {
      throw DownloadError::rateLimited(
          response.statusCode,
          "Rate limited while " +
              (startingAt.empty() ? std::string("listing files") : "listing files in " + startingAt) + " (HTTP " +
              std::to_string(response.statusCode) + ")");
    }
    HFClient::validateJSONResponse(body, startingAt);
    const nlohmann::json entries = nlohmann::json::parse(body);
    if (!entries.is_array()) throw DownloadError::invalidResponse();
    for (const auto& entry : entries)
      if (!entry.is_object()) throw DownloadError::invalidResponse();

    for (const auto& entry : entries) {
      const auto path = entry.find("path");
      const auto type = entry.find("type");
      if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) continue;
      const std::string entryPath = path->get<std::string>();
      const std::string entryType = type->get<std::string>();
      if (entryType == "directory" && include(entryPath, true)) {
        listInto(repoRemotePath, entryPath, include, fetch, visited, result);
      } else if (entryType == "file" && include(entryPath, false)) {
        const auto size = entry.find("size");
        const bool integral = size != entry.end() && (size->is_number_integer() || size->is_number_unsigned()) &&
                              !(size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX);
        result.push_back({entryPath, integral ? size->get<std::int64_t>() : -1});
      }
    }

    const auto next = HFClient::nextPageURL(response);
    if (!next) return;
    if (visited.contains(next->absoluteString())) {
      listerLogger().warning("Pagination cursor for " + (startingAt.empty() ? std::string("repo root") : startingAt) +
                             " repeats " + next->absoluteString() + "; stopping after " +
                             std::to_string(visited.size()) + " page(s).");
      return;
    }
    page = *next;
  }
}

}  // namespace

HFTreeLister::PageLoader HFTreeLister::fetch(platform::net::HttpSession& session) {
  return [&session](const platform::net::URL& url) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
    platform::net::HttpRequest request(url.absoluteString(), 1800);
    HFClient::authorize(request);
    return session.data(request);
  };
}

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& startingAt,
                                               const IncludePredicate& include, const PageLoader& fetch) {
  // One visited set for the whole walk, so that a cursor cycling through
  // subdirectories cannot keep the walk going forever.
  std::set<std::string> visited;
  std::vector<RemoteFile> result;
  listInto(repoRemotePath, startingAt, include, fetch, visited, result);
  return result;
}

}  // namespace corvane
