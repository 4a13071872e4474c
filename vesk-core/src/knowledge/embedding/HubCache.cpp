#include "vesk-core/src/knowledge/embedding/HubCache.hpp"

#include <cstdlib>

#include "platform/system/RegularFile.hpp"
#include "vesk-core/src/knowledge/embedding/http_fetch.hpp"

namespace vesk_core::knowledge::embedding {

namespace fs = std::filesystem;

namespace {

// A revision name from the server becomes a folder name: only plain names pass.
bool is_safe_revision(const std::string& revision) {
  if (revision.empty() || revision == "." || revision == ".." || revision.size() > 128) return false;
  for (const char c : revision) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

bool has_all_files(const fs::path& snapshot, const ModelInfo& model) {
  std::error_code error;
  for (const auto& file : model.files()) {
    if (!fs::is_regular_file(snapshot / file, error)) return false;
  }
  return true;
}

}  // namespace

std::string hub_base_url_from_environment() {
  for (const char* name : {"REGISTRY_URL", "MODEL_REGISTRY_URL"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      std::string url = value;
      while (url.ends_with('/')) url.pop_back();
      return url;
    }
  }
  return "https://huggingface.co";
}

std::expected<fs::path, std::string> find_cached_snapshot(const fs::path& cache_dir, const ModelInfo& model) {
  const fs::path folder = cache_dir / model.cache_folder_name();
  const std::string not_cached = model.repository() + " is not cached in " + cache_dir.string();
  // The reference to the snapshot is one short line in a regular file: a FIFO there is
  // never opened, and a large file never read.
  const fs::path reference = folder / "refs" / "main";
  const auto text = platform::system::readRegularFile(reference, platform::system::ReadLimit::reference);
  if (!text) {
    if (text.error().kind == platform::system::FileError::Kind::missing) return std::unexpected(not_cached);
    return std::unexpected(not_cached + ": " + platform::system::fileErrorText(reference, text.error()));
  }
  const std::string revision = text->substr(0, text->find('\n'));
  if (is_safe_revision(revision) && has_all_files(folder / "snapshots" / revision, model)) {
    return folder / "snapshots" / revision;
  }
  return std::unexpected(not_cached);
}

std::expected<fs::path, std::string> ensure_cached_snapshot(const fs::path& cache_dir, const ModelInfo& model,
                                                            const std::string& hub_base_url) {
  if (auto cached = find_cached_snapshot(cache_dir, model)) return cached;

  const fs::path folder = cache_dir / model.cache_folder_name();
  const fs::path staging = folder / "downloading";
  std::optional<std::string> revision;
  for (const auto& file : model.files()) {
    auto fetched = fetch_to_file(hub_base_url + "/" + model.repository() + "/resolve/main/" + file, staging / file);
    if (!fetched) return std::unexpected(fetched.error());
    if (!revision && fetched->repo_commit && is_safe_revision(*fetched->repo_commit)) revision = fetched->repo_commit;
  }

  const fs::path snapshot = folder / "snapshots" / revision.value_or("main");
  std::error_code error;
  fs::remove_all(snapshot, error);
  fs::create_directories(snapshot.parent_path(), error);
  fs::create_directories(folder / "refs", error);
  fs::rename(staging, snapshot, error);
  if (error) return std::unexpected("cannot place the model in " + snapshot.string() + ": " + error.message());
  // Written aside and renamed into place: whatever stood there (a FIFO that would
  // block the writer, half a reference) is replaced whole.
  if (!platform::system::replaceFileContent(folder / "refs" / "main", revision.value_or("main")))
    return std::unexpected("cannot write " + (folder / "refs" / "main").string());
  return snapshot;
}

}  // namespace vesk_core::knowledge::embedding
