/*
 * Checks slash-separated paths component by component and finds a repository folder's parent,
 * working on the text alone without touching the disk.
 */
#include "Corvane/Shared/Download/CachePaths.hpp"

namespace corvane {

std::filesystem::path safeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
    throw UnsafePathError(std::string(path));
  std::filesystem::path result;
  size_t start = 0;
  // The <= allows one more pass after a final slash: "a/b/" reaches start 4 at size 4 and skips
  // the empty rest, while "a//b" throws at its inner gap.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto component = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A trailing "/" names a directory; every other component must be a real name.
    const bool trailing = component.empty() && slash == std::string_view::npos && start > 0;
    if (!trailing) {
      if (component.empty() || component == "." || component == "..") throw UnsafePathError(std::string(path));
      result /= std::string(component);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return result;
}

std::filesystem::path modelsRootOf(const std::filesystem::path& repositoryFolder) {
  // "/m/repo/" has no filename, so its parent "/m/repo" is taken first; both spellings give "/m".
  return (repositoryFolder.has_filename() ? repositoryFolder : repositoryFolder.parent_path()).parent_path();
}

}  // namespace corvane
