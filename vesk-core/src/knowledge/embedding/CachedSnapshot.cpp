/*
 * Answers from the file system alone whether a model can be loaded from the cache. The revision
 * name is read from refs/main, checked as a folder name, and then each of the model's files is
 * looked for under that revision. Missing pieces, a refused name and an unreadable reference all
 * come back as error text.
 */
#include "vesk-core/src/knowledge/embedding/CachedSnapshot.hpp"

#include "platform/system/RegularFile.hpp"

namespace vesk_core::knowledge::embedding {

namespace fs = std::filesystem;

namespace {

bool has_all_files(const fs::path& snapshot, const ModelInfo& model) {
  std::error_code error;
  for (const auto& file : model.files()) {
    // The error_code overload does not throw, so a file that cannot be examined counts as absent.
    if (!fs::is_regular_file(snapshot / file, error)) return false;
  }
  return true;
}

}  // namespace

bool is_safe_revision(const std::string& revision) {
  // Names of dots alone would resolve to the snapshots folder or its parent; a slash fails the
  // character test below.
  if (revision.empty() || revision == "." || revision == ".." || revision.size() > 128) return false;
  for (const char c : revision) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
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
  // Without a line feed, find gives npos and the whole text is the name.
  const std::string revision = text->substr(0, text->find('\n'));
  if (is_safe_revision(revision) && has_all_files(folder / "snapshots" / revision, model)) {
    return folder / "snapshots" / revision;
  }
  return std::unexpected(not_cached);
}

}  // namespace vesk_core::knowledge::embedding
