#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/HttpSession.hpp"
#include "platform/net/URL.hpp"

namespace corvane {

// One file of a hub listing: its path from the repository root and its size in
// bytes, -1 when the listing gives none.
struct RemoteFile {
  std::string path;
  std::int64_t size = -1;
  bool operator==(const RemoteFile&) const = default;
};

// Lists a repository tree on the hub, page by page and directory by directory.
class HFTreeLister {
 public:
  using PageLoader = std::function<std::pair<std::string, platform::net::HttpResponse>(const platform::net::URL&)>;
  // Decides, for a listed path and whether it is a directory, which directories are
  // entered and which files are returned.
  using IncludePredicate = std::function<bool(const std::string& path, bool isDirectory)>;

  // Loads one page through `session`, with the token; fails offline before any traffic.
  static PageLoader fetch(platform::net::HttpSession& session);

  // The files under `startingAt` ("" for the root) in listing order. A page address
  // that repeats anywhere in the walk ends that listing early with a warning. A
  // directory listed twice or a walk past its bounds fails with invalidResponse; a
  // page answered outside 2xx with downloadFailed naming its status and address.
  // The bounds are `HFClient::limits()`.
  static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& startingAt,
                                          const IncludePredicate& include, const PageLoader& fetch);
};

}  // namespace corvane
