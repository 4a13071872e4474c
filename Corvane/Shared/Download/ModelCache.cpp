/*
 * Judges from the file system whether downloaded entries are present, whole and long enough, and
 * clears the way for a new download. Nothing is remembered between calls, so each answer holds
 * only for the moment it was taken. The checks build on each other: a plain existence test, then
 * the outer layout of a compiled bundle, then a search inside it for partial files and absent or
 * empty graphs. Only `createDirectoryRobustly` and `purgeCorruptedCache` change the disk.
 */
#include "Corvane/Shared/Download/ModelCache.hpp"

#include <algorithm>
#include <system_error>

#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/DownloadLog.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/ml/CompiledModelFormat.hpp"
#include "platform/net/NetError.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present. A status that cannot be read counts as absent.
bool entryExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

platform::net::DomainError fileError(std::int64_t code, const fs::path& path, const std::string& description) {
  return platform::net::DomainError(
      FileErrorCode::domain, code, description, nullptr,
      {{FileErrorCode::filePathKey, path.string()}, {FileErrorCode::localizedDescriptionKey, description}});
}

// A folder that cannot be walked gives false, so true means that a partial file was really seen.
bool holdsPartialFile(const fs::path& bundle) {
  std::error_code error;
  fs::recursive_directory_iterator it(bundle, error);
  if (error) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    if (it->path().extension() == ".partial") return true;
  }
  return false;
}

// Whether a bundle described in this runtime's format holds a non-empty graph for each of its
// functions: a download cut off after the description leaves the description alone. A
// description of another format is left for the load to refuse with its own message.
bool lacksAGraph(const fs::path& bundle) {
  std::string description;
  try {
    description = StringUtils::readWholeFile(bundle / platform::ml::detail::descriptionFileName,
                                             platform::system::ReadLimit::metadata);
  } catch (const std::exception&) {
    // Without a readable description no graph can be named, so the bundle counts as incomplete.
    return true;
  }
  if (!platform::ml::isModelDescription(description)) return false;
  const auto manifest = platform::ml::detail::parseManifest(description, bundle);
  std::error_code error;
  return std::any_of(manifest.functions.begin(), manifest.functions.end(), [&](const auto& function) {
    const fs::path graph = bundle / function.modelFile;
    // The order matters: a failing `file_size` returns a huge value, not 0, and only sets `error`,
    // so `error` has to be read after it.
    return !fs::is_regular_file(graph, error) || fs::file_size(graph, error) == 0 || error;
  });
}

// Whether `path` lies strictly below `root`, compared component by component.
bool isStrictlyInside(const fs::path& path, const fs::path& root) {
  // Normalising resolves ".." by text first, so "/m/../x" is compared as "/x" and is not below
  // "/m". Whole components are compared because a text prefix would let "/models2" pass as lying
  // below "/models".
  const fs::path p = path.lexically_normal();
  const fs::path r = root.lexically_normal();
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator of the root
    if (pi == p.end() || *pi != *ri) return false;
  }
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) return true;
  return false;
}

}  // namespace

std::vector<std::string> ModelCache::missingModels(const fs::path& at, const NameSet& models) {
  std::vector<std::string> missing;
  for (const auto& name : models)
    if (!entryExists(at / name)) missing.push_back(name);
  return missing;
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& at, const NameSet& requiredFiles) {
  std::vector<std::string> incomplete;
  for (const auto& name : requiredFiles) {
    // The suffix of the name alone decides which test applies. Any other file merely has to exist,
    // so an empty one is not reported.
    if (name.ends_with(".mlmodelc")) {
      try {
        validateCompiledModelLayout(at / name, name);
      } catch (const std::exception&) {
        incomplete.push_back(name);
        // The name is already listed; an absent bundle would fail the graph check below as well
        // and be listed twice.
        continue;
      }
      if (holdsPartialFile(at / name) || lacksAGraph(at / name)) incomplete.push_back(name);
    } else if (!entryExists(at / name)) {
      incomplete.push_back(name);
    }
  }
  return incomplete;
}

void ModelCache::verifyModelsPresent(const fs::path& at, const NameSet& models, const std::string& source) {
  const auto missing = missingModels(at, models);
  if (!missing.empty()) throw DownloadError::modelNotFound(missing.front(), source);
}

void ModelCache::validateCompiledModelLayout(const fs::path& at, const std::string& name) {
  std::error_code error;
  // Follows links, unlike `entryExists`: a link to a directory passes, and one without a target is
  // reported as not found.
  const auto status = fs::status(at, error);
  if (!fs::exists(status)) throw fileError(FileErrorCode::fileNoSuchFile, at, "Model file not found: " + name);
  if (!fs::is_directory(status))
    throw fileError(FileErrorCode::fileReadCorruptFile, at, "Model path is not a directory: " + name);
  if (!entryExists(at / "coremldata.bin")) {
    downloadLogger().error("Missing coremldata.bin in " + name);
    throw fileError(FileErrorCode::fileReadCorruptFile, at / "coremldata.bin",
                    "Missing coremldata.bin in model: " + name);
  }
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& at,
                                                     const std::optional<std::string>& subPath) {
  std::vector<std::string> shortFiles;
  for (const auto& file : remote) {
    // Without a positive listed size there is nothing a local copy could fall short of.
    if (file.size < 1) continue;
    std::string localName = file.path;
    // With the sub-path "a", "a/b.bin" is looked up as "b.bin"; the added slash leaves "ab/c.bin"
    // unchanged.
    if (subPath && localName.starts_with(*subPath + "/")) localName = localName.substr(subPath->size() + 1);
    std::error_code error;
    const auto size = fs::file_size(at / localName, error);
    // A file that is absent counts as 0 bytes and so is reported, as "(0/100 bytes)" for a listed
    // size of 100. A copy longer than the listing is accepted.
    const std::int64_t localSize = error ? 0 : static_cast<std::int64_t>(size);
    if (localSize < file.size)
      shortFiles.push_back(localName + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) + " bytes)");
  }
  std::sort(shortFiles.begin(), shortFiles.end());
  return shortFiles;
}

void ModelCache::createDirectoryRobustly(const fs::path& at, const fs::path& within) {
  std::error_code error;
  if (fs::is_directory(at, error)) return;
  const fs::path target = fs::absolute(at).lexically_normal();
  fs::path prefix = "/";
  // Walks down from the root to the first component that is missing or is not a directory. With a
  // file at /m/repo, the target /m/repo/a and the models root /m, the file is replaced by a
  // directory, then /m/repo/a is found missing and created.
  for (const auto& component : target.relative_path()) {
    if (component.empty()) continue;
    prefix /= component;
    const auto status = fs::status(prefix, error);
    if (!fs::exists(status)) {
      fs::create_directories(target);
      return;
    }
    if (fs::is_directory(status)) continue;
    // Has to come before the removal below: it keeps a file standing at the models root itself, or
    // above or beside it, from being deleted.
    if (!isStrictlyInside(prefix, fs::absolute(within)))
      throw fs::filesystem_error("a file blocks the model directory outside the models root", prefix,
                                 std::make_error_code(std::errc::not_a_directory));
    downloadLogger().warning("Removing file blocking directory creation: " + prefix.string());
    fs::remove(prefix);
    fs::create_directory(prefix);
  }
}

void ModelCache::purgeCorruptedCache(const fs::path& at) {
  if (!entryExists(at)) return;
  std::error_code error;
  // A failure is logged but not reported to the caller, who therefore cannot assume that the
  // folder is gone afterwards.
  fs::remove_all(at, error);
  if (!error) {
    downloadLogger().info("Successfully deleted corrupted cache at " + at.string());
    return;
  }
  if (error == std::errc::no_such_file_or_directory) return;
  downloadLogger().warning("Failed to delete cache: " + error.message());
  downloadLogger().info("Will attempt to overwrite during re-download");
}

}  // namespace corvane
