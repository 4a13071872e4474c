#pragma once
#include <array>
#include <cstdint>

// The SenseVoice recognizer's fixed numbers.
namespace corvane::SenseVoiceConfig {

inline constexpr int featureDim = 560;  // values per feature frame; the encoder's input width
// The encoder input lengths (frames) that exist; one is chosen per model pass.
inline constexpr std::array<int, 5> buckets{128, 256, 512, 1024, 1800};
inline constexpr int numQueryTokens = 4;  // positions the encoder's output has before the frames'
inline constexpr int blankId = 0;
inline constexpr int32_t defaultLanguage = 0;
inline constexpr int32_t defaultTextNorm = 15;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;  // samples reach the preprocessor as 16-bit values
inline constexpr int maxFrames = 1800;            // the most feature frames one pass reads

// The preprocessor's frames are 60 ms: six 10 ms filter-bank frames stacked.
inline constexpr int64_t featureHopSamples = 960;
// Recordings longer than one pass run in windows of 105 s (1,750 frames, a little under the
// 1,800 a pass takes) sharing 4.8 s; a window whose features exceed one pass is decoded
// again as halves, down to 3.84 s.
inline constexpr int64_t windowSamples = 1750 * featureHopSamples;
inline constexpr int64_t windowOverlapSamples = 80 * featureHopSamples;
inline constexpr int64_t shortestWindowSamples = 64 * featureHopSamples;

// The first bucket that holds `frames`, 1800 when none does.
int pickBucket(int64_t frames);

}  // namespace corvane::SenseVoiceConfig
