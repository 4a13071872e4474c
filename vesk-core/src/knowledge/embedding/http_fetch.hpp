#pragma once
// The one HTTP call the embedding runtime makes: a GET into a file, over
// platform/net's client.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk_core::knowledge::embedding {

struct FetchedFile {
  std::optional<std::string> repo_commit;  // the hub's X-Repo-Commit header, when sent
};

// Follows redirects; the body lands in a temporary file first and is moved to
// `destination` only when complete, so an interrupted transfer never looks like a
// finished file. HTTP error statuses fail.
std::expected<FetchedFile, std::string> fetch_to_file(const std::string& url, const std::filesystem::path& destination);

}  // namespace vesk_core::knowledge::embedding
