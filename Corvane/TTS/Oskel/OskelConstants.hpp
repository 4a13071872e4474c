#pragma once
#include <array>

#include "Corvane/TTS/Oskel/OskelVariant.hpp"

namespace corvane::OskelConstants {

// Mono output samples per second.
inline constexpr int sampleRate = 24000;
// Audio samples per acoustic frame.
inline constexpr int hopLength = 256;
// The encoder's fixed token length: one synthesis pass takes 1 to 512 ids.
inline constexpr int encoderTokens = 512;
// The largest total frame count, equal to the largest bucket.
inline constexpr int maxFrames = 2048;
// Frame lengths that have a synthesizer model, ascending.
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
// The longest phoneme chunk, in characters, of one synthesis pass.
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
// Durations are divided by it: 2 speaks twice as fast.
inline constexpr float defaultSpeed = 1.0f;
// The fade-in and fade-out of every synthesized chunk: 120 samples at 24 kHz.
inline constexpr double edgeFadeMs = 5.0;
inline constexpr int edgeFadeSamples = static_cast<int>(edgeFadeMs * sampleRate / 1000);

// The latent's channel count: 192 for micro, 128 for nano.
inline constexpr int interChannels(OskelVariant variant) {
  return variant.value() == OskelVariant::Case::micro ? 192 : 128;
}

}  // namespace corvane::OskelConstants
