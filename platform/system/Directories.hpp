#pragma once
#include <filesystem>

namespace platform::system {

// The user's home as the environment names it; empty when HOME is unset, so that
// home-relative paths become relative to the working directory.
std::filesystem::path homeDirectory();

// "Library/Application Support" under the home: where the application, vesk-mcp
// and the speech library keep their data.
std::filesystem::path applicationSupportDirectory();

// "Library/Logs" under the home.
std::filesystem::path logsDirectory();

// "Library/Preferences" under the home: one JSON file per preferences domain.
std::filesystem::path preferencesDirectory();

}  // namespace platform::system
