/*
 * Builds the per-user folder paths by appending fixed parts to HOME, which is read again on each
 * call. The folders are neither checked nor created here.
 */
#include "platform/system/Directories.hpp"

#include <cstdlib>

namespace platform::system {

std::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::filesystem::path() : std::filesystem::path(home);
}

std::filesystem::path applicationSupportDirectory() { return homeDirectory() / "Library" / "Application Support"; }

std::filesystem::path logsDirectory() { return homeDirectory() / "Library" / "Logs"; }

std::filesystem::path preferencesDirectory() { return homeDirectory() / "Library" / "Preferences"; }

}  // namespace platform::system
