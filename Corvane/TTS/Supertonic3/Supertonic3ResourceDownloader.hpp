#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Formats.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

namespace corvane {

// Puts the files of the Supertonic-3 repository ("Tindrel/supertonic-3-coreml") in the
// local cache: the cache root is the caller's `directory`, else
// `TtsCacheDirectory::modelsRoot()`; the repository folder is root / "supertonic-3".
namespace Supertonic3ResourceDownloader {

// The repository folder once every file the vector-estimator variant needs is there (a
// compiled model only counts when whole); otherwise the variant is fetched, skipping what
// is present. Throws Supertonic3Error.downloadFailed with the transfer's description, and
// the file system's error when the default root cannot be made.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& veVariant,
                                   const ProgressHandler& progressHandler = {});

// "voice_styles/<voice>.json" in the repository folder, fetched alone when missing. Throws
// downloadFailed "voice <V>: <description>" or "voice <V> missing after download".
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                         const ProgressHandler& progressHandler = {});

// `downloadVoiceStyle`, then `Supertonic3VoiceStyle::load`.
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                     const ProgressHandler& progressHandler = {});

}  // namespace Supertonic3ResourceDownloader

}  // namespace corvane
