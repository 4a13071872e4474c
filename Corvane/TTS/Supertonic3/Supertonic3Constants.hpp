#pragma once
#include <set>
#include <string>
#include <vector>

namespace corvane::Supertonic3Constants {

inline constexpr int sampleRate = 44100;
// Audio samples per base chunk of the autoencoder; a latent frame covers
// baseChunkSize × chunkCompressFactor samples and has latentDim × chunkCompressFactor channels.
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
// Text positions per chunk: the length of an id row and of its mask.
inline constexpr int textTFixed = 128;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int maxChunkLengthCJK = 57;

// The 32 language codes in their fixed order (error messages list them so), compared
// exactly.
const std::vector<std::string>& availableLanguages();
// The languages that take the shorter chunk length.
const std::set<std::string>& cjkLanguages();
bool isAvailableLanguage(const std::string& code);

}  // namespace corvane::Supertonic3Constants
