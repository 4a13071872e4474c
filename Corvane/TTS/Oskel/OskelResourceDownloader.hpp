#pragma once
#include <filesystem>
#include <optional>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/Oskel/OskelVariant.hpp"

namespace corvane::OskelResourceDownloader {

// The variant's repository folder, `directory` (else `TtsCacheDirectory::modelsRoot()`) /
// "oskel-v2-coreml/<variant>", once its nine models are there: when any is missing (or a
// compiled model is not whole) the repository is fetched, skipping what is present. Throws
// OskelError.downloadFailed with the transfer's description, and the file system's error
// when the default root cannot be made.
std::filesystem::path ensureModels(OskelVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const ProgressHandler& progressHandler = {});

}  // namespace corvane::OskelResourceDownloader
