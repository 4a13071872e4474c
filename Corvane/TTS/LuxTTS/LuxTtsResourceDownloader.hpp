#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "Corvane/Shared/Download/DownloadTypes.hpp"

namespace corvane {

// Puts the files of one LuxTTS variant in the local cache: the cache root is the caller's
// `directory`, else `TtsCacheDirectory::modelsRoot()`; the repository folder is
// root / "luxtts".
namespace LuxTtsResourceDownloader {

// The repository folder once the variant's six files are there (a compiled model only
// counts when whole); otherwise the variant is fetched from "Tindrel/luxtts-coreml",
// skipping what is present. Throws LuxTtsError.downloadFailed with the transfer's
// description, and the file system's error when the default root cannot be made.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const ProgressHandler& progressHandler = {});

}  // namespace LuxTtsResourceDownloader

}  // namespace corvane
