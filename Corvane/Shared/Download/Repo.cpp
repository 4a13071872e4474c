/*
 * Answers questions about a repository from one table whose rows are expanded from RepoTable.inc.
 * The Case enumeration is expanded from the same list, so a case's number is also its row index.
 * Hub path and default folder are derived from the row's identifier, and the required files come
 * from calling the function the row points to.
 */
#include "Corvane/Shared/Download/Repo.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace {

// Each identifier has to start with this text: name() cuts off its length without comparing.
constexpr std::string_view owner = "Tindrel/";

struct RepoRow {
  Repo::Case value;
  std::string rawValue;
  // Empty: the name with every "-coreml" removed.
  std::string fixedFolderName;
  // Empty: the files lie at the root of the hub repository.
  std::string subPath;
  RepositoryFiles::Function* requiredFiles;
};

// Made on first use, so that other files' static initialisers may use repositories.
const std::vector<RepoRow>& rows() {
  static const std::vector<RepoRow> table{
#define CORVANE_REPOSITORY(name, identifier, folder, subPath, requiredFiles) \
  {Repo::Case::name, identifier, folder, subPath, &RepositoryFiles::requiredFiles},
#include "Corvane/Shared/Download/RepoTable.inc"
#undef CORVANE_REPOSITORY
  };
  return table;
}

// Unchecked index, valid only while Case and the table are expanded from the same rows in the same
// order.
const RepoRow& row(Repo repo) { return rows()[static_cast<std::size_t>(repo.value())]; }

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) {
  for (const auto& entry : rows())
    if (entry.rawValue == rawValue) return Repo(entry.value);
  return std::nullopt;
}

const std::vector<Repo>& Repo::allCases() {
  static const std::vector<Repo> cases = [] {
    std::vector<Repo> all;
    all.reserve(rows().size());
    for (const auto& entry : rows()) all.emplace_back(entry.value);
    return all;
  }();
  return cases;
}

const std::string& Repo::rawValue() const { return row(*this).rawValue; }

std::string Repo::name() const { return rawValue().substr(owner.size()); }

// For the name "parakeet-realtime-eou-120m-coreml/160ms" the part after the slash is dropped.
// Without a slash, find returns npos and substr keeps the whole name.
std::string Repo::remotePath() const {
  const std::string repoName = name();
  return std::string(owner) + repoName.substr(0, repoName.find('/'));
}

std::optional<std::string> Repo::subPath() const {
  const std::string& subPath = row(*this).subPath;
  if (subPath.empty()) return std::nullopt;
  return subPath;
}

std::string Repo::folderName() const {
  if (const std::string& fixed = row(*this).fixedFolderName; !fixed.empty()) return fixed;
  std::string folder = name();
  const std::string suffix = "-coreml";
  // The search resumes at the erased position because the following text has moved there.
  // "parakeet-realtime-eou-120m-coreml/160ms" becomes "parakeet-realtime-eou-120m/160ms", which is
  // two path components.
  for (auto at = folder.find(suffix); at != std::string::npos; at = folder.find(suffix, at))
    folder.erase(at, suffix.size());
  return folder;
}

NameSet ModelNames::getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
  return row(repo).requiredFiles(variant);
}

}  // namespace corvane
