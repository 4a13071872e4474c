#pragma once
#include <array>
#include <cstdint>

// The Paraformer recognizer's fixed numbers: model geometry, special tokens and the
// integrate-and-fire thresholds.
namespace corvane::ParaformerConfig {

inline constexpr int featureDim = 560;  // values per feature frame; the encoder's input width
inline constexpr int encoderDim = 512;  // values per encoder frame and per acoustic embedding
// The encoder input lengths (frames) that exist; one is chosen per model pass.
inline constexpr std::array<int, 5> encoderBuckets{128, 256, 512, 1024, 1800};
inline constexpr int decoderEncFrames = 512;  // encoder frames the decoder reads: the longest pass
inline constexpr int decoderMaxTokens = 128;  // token positions the decoder scores
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
inline constexpr float cifThreshold = 1.0f;  // the weight sum at which a token fires
// Weight added after the last encoder frame, so that a nearly complete last token fires.
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;  // samples reach the preprocessor as 16-bit values

// The preprocessor's frames are 60 ms: six 10 ms filter-bank frames stacked.
inline constexpr int64_t featureHopSamples = 960;
// Recordings longer than one pass run in windows of 30 s (500 frames, a little under the
// 512 a pass takes, so that a preprocessor that counts a frame more still fits) sharing
// 4.8 s; a window whose features or fired tokens exceed one pass is decoded again as
// halves, down to 3.84 s.
inline constexpr int64_t windowSamples = 500 * featureHopSamples;
inline constexpr int64_t windowOverlapSamples = 80 * featureHopSamples;
inline constexpr int64_t shortestWindowSamples = 64 * featureHopSamples;

// The first bucket that holds `frames`, 1800 when none does.
int pickEncoderBucket(int64_t frames);

}  // namespace corvane::ParaformerConfig
