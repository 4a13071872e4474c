#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/Download/NameSet.hpp"

namespace corvane {

// A model repository on the hub: its identifier, the hub repository holding its
// files (`remotePath`), the folder inside that repository (`subPath`), and its
// folder under the models root (`folderName`). The cases are the rows of
// RepoTable.inc.
class Repo {
 public:
  enum class Case : int {
#define CORVANE_REPOSITORY(name, identifier, folder, subPath, requiredFiles) name,
#include "Corvane/Shared/Download/RepoTable.inc"
#undef CORVANE_REPOSITORY
  };

  constexpr Repo(Case value) : value_(value) {}

  // Exact, case-sensitive match of an identifier.
  static std::optional<Repo> fromRawValue(std::string_view rawValue);
  static const std::vector<Repo>& allCases();

  Case value() const { return value_; }
  const std::string& rawValue() const;
  // The identifier without its owner: "parakeet-realtime-eou-120m-coreml/160ms".
  std::string name() const;
  // "Tindrel/" and the first path component of the name.
  std::string remotePath() const;
  std::optional<std::string> subPath() const;
  // One or two path components under the models root.
  std::string folderName() const;

  bool operator==(const Repo& other) const { return value_ == other.value_; }

#define CORVANE_REPOSITORY(name, identifier, folder, subPath, requiredFiles) static const Repo name;
#include "Corvane/Shared/Download/RepoTable.inc"
#undef CORVANE_REPOSITORY

 private:
  Case value_;
};

#define CORVANE_REPOSITORY(name, identifier, folder, subPath, requiredFiles) \
  inline constexpr Repo Repo::name{Repo::Case::name};
#include "Corvane/Shared/Download/RepoTable.inc"
#undef CORVANE_REPOSITORY

namespace ModelNames {
// The paths, relative to the repository's cache folder, that must exist before the
// repository's models can load: the family's set for the variant (texts compare
// exactly; a text the family does not know selects its default).
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);
}  // namespace ModelNames

}  // namespace corvane

template <>
struct std::hash<corvane::Repo> {
  std::size_t operator()(const corvane::Repo& repo) const noexcept {
    return std::hash<int>()(static_cast<int>(repo.value()));
  }
};
