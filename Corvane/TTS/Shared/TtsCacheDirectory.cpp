/*
 * Locates the cache folders on disk and creates them on demand, the models folder always going
 * through the root's checks first.
 */
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"

#include <system_error>

#include "platform/system/Directories.hpp"

namespace corvane::TtsCacheDirectory {

std::filesystem::path ensure() {
  const std::filesystem::path root = platform::system::homeDirectory() / ".cache" / "corvane";
  std::error_code error;
  std::filesystem::create_directories(root, error);  // no error when it already is a directory
  // The last test keeps the error of a failed directory check from being replaced by
  // not_a_directory.
  if (!error && !std::filesystem::is_directory(root, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) throw std::filesystem::filesystem_error("Cannot create the synthesis cache directory", root, error);
  return root;
}

std::filesystem::path modelsRoot() {
  const std::filesystem::path root = ensure() / "Models";
  std::filesystem::create_directories(root);
  return root;
}

}  // namespace corvane::TtsCacheDirectory
