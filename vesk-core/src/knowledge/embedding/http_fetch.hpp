#pragma once
// The one HTTP call the embedding runtime makes: a GET into a file.
// (Kept small and local; platform/net's client can replace it once it offers
// downloads.)
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk_core::knowledge::embedding {

struct FetchedFile {
  std::optional<std::string> repo_commit;  // the hub's X-Repo-Commit header, when sent
};

// Follows redirects; writes to `destination` + ".part" and renames on success, so
// an interrupted transfer never looks like a finished file. HTTP errors fail.
std::expected<FetchedFile, std::string> fetch_to_file(const std::string& url, const std::filesystem::path& destination);

}  // namespace vesk_core::knowledge::embedding
