#pragma once
#include <filesystem>
#include <optional>

#include "Corvane/Shared/Download/DownloadTypes.hpp"

namespace corvane {

// Puts the StyleTTS2 engine's files in the local model cache, fetching only what is
// missing. The cache root is the caller's `directory`, else
// `TtsCacheDirectory::modelsRoot()` (created when absent; its error passes on). The
// StyleTTS2 models lie in root / "styletts2" ("Tindrel/StyleTTS-2-coreml", files under
// "iteration_3/compiled"); the word G2P model, shared with Kokoro and Oskel, in root /
// "kokoro"; the English lexicon always in the default root's "kokoro" folder. Every
// repository download uses the default download configuration.
namespace StyleTTS2ResourceDownloader {

// The model folder once it holds the eight default models (a bundle counts only when
// whole); otherwise the repository's default set is fetched first. Throws
// StyleTTS2Error.downloadFailed with the transfer's description.
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                          const ProgressHandler& progressHandler = {});

// The two models of bucket `tokenBucket` in `modelFolder`, fetched (variant "t<bucket>")
// when either is missing. Throws StyleTTS2Error.noBucketAvailable for a bucket other than
// 64, 128 and 256, and downloadFailed "bucket T=<bucket> — <description>".
void ensureBucket(int tokenBucket, const std::filesystem::path& modelFolder);

// The word G2P model's three files in root / "kokoro" (variant "g2p-only"); returns that
// folder, which the model is then loaded from. Throws downloadFailed "kokoro G2P assets:
// <description>".
std::filesystem::path ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                      const ProgressHandler& progressHandler = {});

// The default root's "kokoro" folder once it holds "us_lexicon_cache.json", fetched alone
// when missing. Throws downloadFailed "us_lexicon_cache.json: <description>".
std::filesystem::path ensureLexiconCache();

}  // namespace StyleTTS2ResourceDownloader

}  // namespace corvane
