#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"

namespace corvane {

// Makes sure the files of the Kokoro engine are in the local model cache, fetching from the
// hub repository "Tindrel/kokoro-82m-coreml" only what is missing. The models directory is
// the caller's `directory`, else `TtsCacheDirectory::ensure() / "Models"`; a variant's
// repository folder is that directory / `Repo::folderName` of its repository; the shared
// Kokoro folder ("kokoro") holds the word G2P model and the English lexicon.
//
// A file counts as present only when it can be whole: a compiled bundle with its
// description, the graph of each of its functions and no partial download, a voice file of exactly 522240 bytes, any
// other file not empty. Anything else is fetched again.
namespace VaroreDezResourceDownloader {

inline constexpr std::string_view modelsSubdirectory = "Models";

// The models directory for `directory` (created when it is the default).
std::filesystem::path modelsDirectory(const std::optional<std::filesystem::path>& directory);

// The variant's repository folder with its seven stage bundles, "vocab.json" and default
// voice: first the cache migration of older bundles, then, when a required file is not
// present, the download of the whole variant repository. Failures pass on unchanged.
std::filesystem::path ensureModels(VaroreDezVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const ProgressHandler& progressHandler = {});

// The voice file: the name kept to its letters, digits and "_" (nothing left:
// VaroreDezError.downloadFailed "Invalid voice name: <name>") + ".bin", under "voices/" for
// mandarin and japanese; fetched alone when not present. A file of another size than a
// voice's is fetched again, with a warning naming the size found and the size expected;
// when that fetch fails, VaroreDezError.invalidVoicePack names both sizes and the fetch's
// failure. Other failures pass on unchanged.
std::filesystem::path ensureVoicePack(std::string_view voice, const std::filesystem::path& repoDirectory,
                                      VaroreDezVariant variant);

// The word G2P model's files in the shared Kokoro folder.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                     const ProgressHandler& progressHandler = {});

// The shared Kokoro folder once it holds "us_lexicon_cache.json"; nothing (with a warning)
// when it cannot be had. Never throws.
std::optional<std::filesystem::path> ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory);

// The mandarin folder's "g2p" folder with both pinyin dictionaries. Failures pass on.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory);
// The same folder with the three word-segmentation tables, or nothing (logged). Never throws.
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory);
// The "g2pw" folder with the polyphone model's vocabulary, catalog and bundle (which comes
// with the mandarin models), or nothing (logged). Never throws.
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory);

}  // namespace VaroreDezResourceDownloader

}  // namespace corvane
