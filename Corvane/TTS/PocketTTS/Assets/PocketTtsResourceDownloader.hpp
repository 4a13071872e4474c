#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsPrecision.hpp"

namespace corvane {

// Puts what PocketTTS needs in the local cache: a language pack, the Mimi encoder, preset
// voices and three small files older caches lack. The repository folder is
// `<base>/Models/pocket-tts`, where the base is the caller's `directory` or the synthesis
// cache root; a pack lies in its "v2.1/<language>" folder. Whatever is there already is
// never fetched again.
namespace PocketTtsResourceDownloader {

// The repository folder, `<base>/Models/pocket-tts`; a pack lies in its
// `PocketTtsLanguage::repoSubdirectory()` below it, as the bundle plan's paths say.
std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path>& directory);

// The pack's folder once every required entry for the precision and placement exists;
// otherwise the pack's repository folder is downloaded first (compiled models of other
// placements, packages and "constants" folders left out). Cached 24-layer packs also try
// to backfill "speaker_proj_weight.bin" and "encoder_recover_pinv.bin" without failing.
// Throws the hub's download errors and, for `aneState` without a hand-installed
// "pocket_state.mlmodelc", PocketTTSError.modelNotFound.
std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   const ProgressHandler& progressHandler = {});

// "mimi_encoderv2.mlmodelc" in the repository folder, downloaded when missing. Throws
// PocketTTSError.downloadFailed when it is still missing afterwards.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory);

// The preset voice `<name>.safetensors` (the name cut to its letters, digits and
// underscores) of the pack, fetched alone when missing, then loaded. Throws
// PocketTTSError.processingFailed "Invalid voice name: <name>", the fetch's
// AssetDownloader errors and the loader's errors.
PocketTtsVoiceData ensureVoice(std::string_view name, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot);

// Whether a download of the pack leaves out the repository path: ".DS_Store", "verify.wav",
// packages, compiled models outside `required`, and anything in a "constants" folder.
bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required);

}  // namespace PocketTtsResourceDownloader

}  // namespace corvane
