#pragma once
#include <array>
#include <cstdint>

// The StyleTTS2 engine's fixed numbers: rates and frame sizes, the token-axis buckets of
// the BERT and diffusion-sampler models, the reference mel's parameters, the diffusion
// schedule and the style blend's defaults.
namespace corvane::StyleTTS2Constants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
// Samples dropped from the end of every synthesized waveform.
inline constexpr int tailTrimSamples = 50;
// Up to this many tokens the default BERT and sampler models serve (their token axis).
inline constexpr int defaultBertTokens = 57;
// Token axes of the bucketed BERT and sampler models, ascending.
inline constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
// The longest phoneme chunk the manager sends to one synthesis: with the pad in front it
// fills the largest bucket.
inline constexpr int maxPhonemeChunkChars = bucketTokenSizes.back() - 1;

// The reference mel: its filter bank is laid out for 16 kHz and applied to the 24 kHz
// spectrum as it is.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr float melLogEpsilon = 1e-5f;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;

inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

// Weights of the sampled style in the acoustic (first) and prosodic (second) half.
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;
// The frame-aligned features are delayed by one frame before the F0 and decoder stages.
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace corvane::StyleTTS2Constants
