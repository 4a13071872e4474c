/*
 * Finds the resource bundle next to the running executable through Linux's /proc/self/exe and
 * resolves resource names inside it. A failed lookup comes back as an empty optional, and url
 * relies on bundle for the directory.
 */
#include "Corvane/Shared/CorvaneResources.hpp"

#include <system_error>

namespace corvane::CorvaneResources {

const std::optional<std::filesystem::path>& bundle() {
  // The first result is kept, even an empty one, so a bundle added later goes unnoticed.
  static const std::optional<std::filesystem::path> located = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    std::filesystem::path candidate = program.parent_path() / "Corvane_Corvane.bundle";
    if (!std::filesystem::is_directory(candidate, error)) return std::nullopt;
    return candidate;
  }();
  return located;
}

std::optional<std::filesystem::path> url(std::string_view resourceName) {
  if (!bundle()) return std::nullopt;
  std::filesystem::path file = *bundle() / std::filesystem::path(resourceName);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  return file;
}

}  // namespace corvane::CorvaneResources
