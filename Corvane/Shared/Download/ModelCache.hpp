#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/HFTreeLister.hpp"
#include "Corvane/Shared/Download/NameSet.hpp"

namespace corvane {

// Inspection and repair of the on-disk model cache: models root / repository
// folder (`Repo::folderName`) / required entries. A compiled bundle (".mlmodelc")
// is whole when it holds "coremldata.bin" directly, no ".partial" file anywhere and,
// when that description is in this runtime's format, a non-empty graph for each function.
// Every returned list is sorted.
class ModelCache {
 public:
  // Names for which nothing exists in the folder.
  static std::vector<std::string> missingModels(const std::filesystem::path& at, const NameSet& models);
  // Names that are missing, or bundles that are not whole.
  static std::vector<std::string> incompleteFiles(const std::filesystem::path& at, const NameSet& requiredFiles);
  // Throws DownloadError::modelNotFound naming the smallest missing name and, when
  // given, the `source` it was downloaded from ("<repository> on <hub>").
  static void verifyModelsPresent(const std::filesystem::path& at, const NameSet& models,
                                  const std::string& source = {});
  // Throws a platform::net::DomainError of the Cocoa file domain when the bundle is
  // absent, not a directory, or lacks "coremldata.bin".
  static void validateCompiledModelLayout(const std::filesystem::path& at, const std::string& name);
  // "<local name> (<local size>/<listed size> bytes)" for each listed file whose
  // cached copy is shorter than the listing says.
  static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                  const std::filesystem::path& at,
                                                  const std::optional<std::string>& subPath);
  // Creates `at`, replacing a stray file that blocks the path by a directory, but
  // only strictly inside `within` (the models root): outside it a blocking file is
  // an error and is left alone.
  static void createDirectoryRobustly(const std::filesystem::path& at, const std::filesystem::path& within);
  // Removes a repository folder; never fails (failures are logged).
  static void purgeCorruptedCache(const std::filesystem::path& at);
};

}  // namespace corvane
