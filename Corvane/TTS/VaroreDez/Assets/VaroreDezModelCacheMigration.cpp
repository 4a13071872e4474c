/*
 * Replaces cached model bundles that lack a required attribute, and tries to put the old ones back
 * if that fails. repairIfNeeded holds a mutex and a file lock, settles what an interrupted run
 * left behind, renames the stale bundles to backups, downloads, checks the result and deletes the
 * backups. The backups on disk are the only record of progress, so recovery works from them and
 * the bundles beside them. A backup is deleted only once the bundle in its place passes
 * isCompatible.
 */
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezModelCacheMigration.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezModelNames.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace VaroreDezModelCompatibility {

namespace {

// Whether the file holds the attribute, read in pieces so a large program costs little
// memory. Only a regular file is read: a FIFO in its place would block the reader.
bool containsAttribute(const fs::path& file) {
  const auto in = platform::system::RegularFile::open(file);
  if (!in) return false;
  // The tail kept between reads is one byte shorter than the attribute. An attribute split across
  // two pieces is therefore still found, while the tail alone can never hold a whole one; for 10
  // bytes, 9 are kept.
  const std::size_t overlap = flexibleShapeAttribute.size() - 1;
  std::string window;
  std::string piece(1 << 20, '\0');
  for (std::uint64_t offset = 0;;) {
    const auto read = in->readAt(offset, piece.data(), piece.size());
    // A failed read ends the search just as the end of the file does, so the bundle then counts as
    // lacking the attribute.
    if (!read || *read == 0) break;
    offset += *read;
    window.append(piece.data(), *read);
    if (window.find(flexibleShapeAttribute) != std::string::npos) return true;
    if (window.size() > overlap) window.erase(0, window.size() - overlap);
  }
  return false;
}

}  // namespace

bool isCompatible(const fs::path& bundle) {
  std::error_code error;
  const fs::path program = bundle / "model.mil";
  // When model.mil is there, its content alone decides; coremldata.bin counts only without it. A
  // bundle with neither is incompatible.
  if (fs::exists(program, error)) return containsAttribute(program);
  return fs::is_regular_file(bundle / "coremldata.bin", error);
}

std::vector<std::string> existingBundlesRequiringMigration(const fs::path& folder, const NameSet& modelNames) {
  std::vector<std::string> stale;
  for (const std::string& name : modelNames) {
    std::error_code error;
    // An absent bundle is not stale, since there is nothing to move aside.
    if (fs::exists(folder / name, error) && !isCompatible(folder / name)) stale.push_back(name);
  }
  std::sort(stale.begin(), stale.end());
  return stale;
}

}  // namespace VaroreDezModelCompatibility

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

fs::path backupOf(const fs::path& folder, const std::string& name) {
  // The backup sits beside the bundle, so moving one to the other is a rename within one folder.
  return folder / (name + VaroreDezModelCacheMigrationCoordinator::backupSuffix);
}

bool entryExists(const fs::path& path) {
  // Looks at the entry itself and not at a link's target, so a dangling link counts as present.
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

VaroreDezModelCacheMigrationCoordinator& VaroreDezModelCacheMigrationCoordinator::shared() {
  // lock_ is a member, so it holds off only callers that use this same instance.
  static VaroreDezModelCacheMigrationCoordinator instance;
  return instance;
}

void VaroreDezModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const ProgressHandler& progressHandler) {
  std::error_code error;
  if (!fs::is_directory(repoDirectory, error)) return;  // nothing cached, nothing to migrate
  std::lock_guard inProcess(lock_);
  // Taken after the directory check because the lock file lives in that directory.
  const platform::system::FileLock betweenProcesses(repoDirectory / lockFileName);

  const NameSet& names = ModelNames::VaroreDez::requiredCoreMLModels();
  // Must come before the scan: a bundle that exists only as a backup would be missed there, since
  // absent bundles are not listed.
  recoverInterruptedMigration(repoDirectory, names);
  const std::vector<std::string> stale =
      VaroreDezModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
  if (stale.empty()) return;
  logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(stale));

  std::vector<std::string> moved;
  for (const std::string& name : stale) {
    try {
      fs::rename(repoDirectory / name, backupOf(repoDirectory, name));
    } catch (...) {
      rollback(moved, repoDirectory);
      throw;
    }
    // Recorded only after the rename succeeded, so a rollback does not touch a bundle whose own
    // rename failed.
    moved.push_back(name);
  }
  try {
    ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::default_(), progressHandler);
  } catch (...) {
    rollback(moved, repoDirectory);
    throw;
  }
  std::vector<std::string> stillOld;
  // A bundle that is missing after the download also counts as old, and a single such name undoes
  // the whole set.
  for (const std::string& name : moved)
    if (!VaroreDezModelCompatibility::isCompatible(repoDirectory / name)) stillOld.push_back(name);
  if (!stillOld.empty()) {
    rollback(moved, repoDirectory);
    throw VaroreDezError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                         joined(stillOld));
  }
  for (const std::string& name : moved) {
    const fs::path backup = backupOf(repoDirectory, name);
    // A failure here is only logged: a later run that finds a compatible bundle beside the backup
    // tries the removal again.
    fs::remove_all(backup, error);
    if (error)
      logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " + error.message());
  }
  logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void VaroreDezModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const NameSet& modelNames) {
  std::vector<std::string> names(modelNames.begin(), modelNames.end());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path backup = backupOf(folder, name);
    if (!entryExists(backup)) continue;
    const fs::path bundle = folder / name;
    // A compatible bundle beside a backup means that the run stopped after the replacement had
    // arrived, so the backup is surplus. In the other cases the backup is the copy to keep; it
    // goes back under its own name, where the scan for stale bundles can find it.
    if (entryExists(bundle) && VaroreDezModelCompatibility::isCompatible(bundle)) {
      std::error_code error;
      fs::remove_all(backup, error);
      if (error)
        logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                        error.message());
      continue;
    }
    // Unlike the removal above, these calls throw on failure, which ends the repair before this
    // run moves any bundle aside.
    if (entryExists(bundle)) fs::remove_all(bundle);
    fs::rename(backup, bundle);
    logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
  }
}

// Runs while another failure is being reported, so it logs file errors instead of throwing and
// goes on with the remaining names. If the new bundle cannot be removed, the rename is skipped and
// the backup stays for a later recovery.
void VaroreDezModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& names, const fs::path& folder) {
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    const fs::path bundle = folder / *name;
    std::error_code error;
    if (entryExists(bundle)) fs::remove_all(bundle, error);
    if (!error && entryExists(backupOf(folder, *name))) fs::rename(backupOf(folder, *name), bundle, error);
    if (error) logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + error.message());
  }
}

}  // namespace corvane
