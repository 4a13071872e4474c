#pragma once
#include <array>
#include <cstdint>

namespace corvane {

// The engine's fixed numbers. Most are bound to the compiled models' shapes: the text
// encoder has 256 token slots, the flow decoder 1024 frame slots of 100 features, and
// the vocoder comes in two fixed lengths.
namespace LuxTtsConstants {

inline constexpr int melSampleRate = 24000;
inline constexpr int outputSampleRate = 48000;
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
// Mel values are clamped to this before the logarithm; its logarithm (-16.118095) pads
// the vocoder's input.
inline constexpr float logMelFloor = 1e-7f;
// Applied to the prompt's log-mel features before the flow decoder; its inverse scales
// the decoder's result before the vocoder.
inline constexpr float featScale = 0.1f;
// Prompt tokens, text tokens and one pad slot must fit.
inline constexpr int maxTokens = 256;
// Prompt frames plus generated frames must fit.
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0f;
inline constexpr float defaultSpeed = 1.0f;
// A quieter prompt is raised to this root-mean-square level.
inline constexpr float targetRms = 0.1f;
inline constexpr double maxPromptSeconds = 5.0;
// Frame lengths of the two fixed-shape vocoders, ascending.
inline constexpr std::array<int, 2> vocoderBuckets = {282, 555};
// Output samples per mel frame at 48 kHz.
inline constexpr int hop48k = 512;
inline constexpr std::uint64_t defaultSeed = 42;

}  // namespace LuxTtsConstants

}  // namespace corvane
