#pragma once
#include <optional>
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The required-files function of every repository row (RepoTable.inc). The download
// code calls them without knowing any family; each family defines its own in its
// folder, so this header is the only place that joins the two.
namespace corvane::RepositoryFiles {

// The paths, relative to the repository's cache folder, that must exist before the
// repository's models can load; variant texts compare exactly.
using Function = NameSet(const std::optional<std::string>& variant);

#define CORVANE_REPOSITORY(name, identifier, folder, subPath, requiredFiles) Function requiredFiles;
#include "Corvane/Shared/Download/RepoTable.inc"
#undef CORVANE_REPOSITORY

}  // namespace corvane::RepositoryFiles
