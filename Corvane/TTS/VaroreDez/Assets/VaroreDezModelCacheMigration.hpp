#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/NameSet.hpp"
#include "Corvane/Shared/Download/Repo.hpp"

namespace corvane {

// Whether a cached stage bundle carries the flexible-shape metadata that older copies lack.
// A bundle with a program file ("model.mil") is compatible when that file holds the
// attribute "[FlexibleShapeInformation ="; one whose program file cannot be read, or that
// is missing, is not. A bundle in this platform's own layout (description and graph, no
// program file) has nothing to migrate and is compatible once its description is there.
namespace VaroreDezModelCompatibility {

inline constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";

bool isCompatible(const std::filesystem::path& bundle);
// The names of `modelNames` that exist in `folder` and are not compatible, sorted.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const NameSet& modelNames);

}  // namespace VaroreDezModelCompatibility

// Replaces cached stage bundles that lack the flexible-shape metadata: moves each aside to
// "<bundle>.pre-flexible-shape-migration", downloads the repository again, checks the new
// bundles and only then deletes the old ones; any failure puts the old bundles back. A
// migration an earlier run left unfinished is completed or undone first.
//
// One migration of a repository folder runs at a time: in this process the coordinator's
// lock is held for the whole call, and between processes a lock file in the folder
// (".flexible-shape-migration.lock", held with flock) keeps a second program out until the
// first has finished, so neither moves or deletes the other's files.
class VaroreDezModelCacheMigrationCoordinator {
 public:
  static VaroreDezModelCacheMigrationCoordinator& shared();

  // Throws the recovery's, the move's or the download's failure, or
  // VaroreDezError.downloadFailed "Replacement bundles still lack FlexibleShapeInformation:
  // <names>" when the fresh bundles are old too.
  void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                      const std::filesystem::path& repoDirectory, const ProgressHandler& progressHandler = {});

  static inline const std::string backupSuffix = ".pre-flexible-shape-migration";
  static inline const std::string lockFileName = ".flexible-shape-migration.lock";

 private:
  VaroreDezModelCacheMigrationCoordinator() : logger_("VaroreDezModelCacheMigration") {}
  void recoverInterruptedMigration(const std::filesystem::path& folder, const NameSet& modelNames);
  void rollback(const std::vector<std::string>& names, const std::filesystem::path& folder);

  std::mutex lock_;
  AppLogger logger_;
};

}  // namespace corvane
