#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

// A path from the hub or from a variant text that could leave the folder it is
// joined to (absolute, empty, or holding "." or ".." components).
class UnsafePathError : public std::runtime_error {
 public:
  explicit UnsafePathError(std::string path)
      : std::runtime_error("Refusing unsafe model path \"" + path + "\": it must stay inside the model cache folder"),
        path(std::move(path)) {}
  std::string path;
};

// The path as a relative path that stays below any folder it is joined to;
// throws UnsafePathError otherwise.
std::filesystem::path safeRelativePath(std::string_view path);

// The models root of a repository folder a caller names: its parent (a trailing
// separator ignored). Families that take a repository folder use only this, and
// find their files again under the repository's own folder name.
std::filesystem::path modelsRootOf(const std::filesystem::path& repositoryFolder);

// A file error in the shape of the platform's file errors: the Cocoa domain, a
// code, the file path and a description.
struct FileErrorCode {
  static constexpr const char* domain = "NSCocoaErrorDomain";
  static constexpr std::int64_t fileNoSuchFile = 4;
  static constexpr std::int64_t fileReadCorruptFile = 259;
  static constexpr std::int64_t userCancelled = 3072;
  static constexpr const char* filePathKey = "NSFilePathErrorKey";
  static constexpr const char* localizedDescriptionKey = "NSLocalizedDescriptionKey";
};

}  // namespace corvane
