/*
 * Supplies a model's snapshot folder, downloading the files when the cache has no whole one.
 * Downloads gather in a staging folder, which one rename turns into the snapshot, and refs/main is
 * written last. A run that stops midway has therefore not yet pointed the reference at the new
 * snapshot.
 */
#include "vesk-core/src/knowledge/embedding/HubCache.hpp"

#include <cstdlib>

#include "platform/system/RegularFile.hpp"
#include "vesk-core/src/knowledge/embedding/http_fetch.hpp"

namespace vesk_core::knowledge::embedding {

namespace fs = std::filesystem;

std::string hub_base_url_from_environment() {
  for (const char* name : {"REGISTRY_URL", "MODEL_REGISTRY_URL"}) {
    // A variable that is set but empty counts as unset, so the next name is tried.
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      std::string url = value;
      while (url.ends_with('/')) url.pop_back();
      return url;
    }
  }
  return "https://huggingface.co";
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
    // The first usable commit name becomes the folder's name; with none, the folder is called
    // "main".
    if (!revision && fetched->repo_commit && is_safe_revision(*fetched->repo_commit)) revision = fetched->repo_commit;
  }

  const fs::path snapshot = folder / "snapshots" / revision.value_or("main");
  std::error_code error;
  // An incomplete snapshot of the same revision has to go first, because a rename cannot replace a
  // folder that still has entries.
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
