#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace corvane {

// The NeuTTS engine's fixed numbers and label lists. Nothing here is a setting: the other
// NeuTTS files read these values as they stand.
namespace NeuTtsConstants {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t hopLength = 480;  // samples per codec code: 50 codes a second
// Codec codes, and so speech tokens: code c is the token id of "<|speech_0|>" + c.
inline constexpr std::int64_t codebookSize = 65536;
// The longest prompt, and the fixed width of the prefill model's token input.
inline constexpr std::int64_t prefillLength = 768;
// Positions in each layer of the decode model's key/value cache.
inline constexpr std::int64_t maxContext = 2048;
// The most codes the codec decoder takes in one call.
inline constexpr std::int64_t maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr std::int64_t topK = 50;
// The end-of-speech token is not drawn before this many tokens.
inline constexpr std::int64_t minNewTokens = 50;
inline constexpr std::int64_t layerCount = 28;
inline constexpr std::int64_t kvHeads = 4;
inline constexpr std::int64_t headDim = 128;

// Each label also names its reference file in the repository: "samples/<label>.json".
inline constexpr std::array<std::string_view, 4> speakers{"ava", "ben", "clara", "dev"};
inline constexpr std::array<std::string_view, 7> emotions{"angry",   "disgusted", "fearful",  "happy",
                                                          "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = speakers[0];
inline constexpr std::string_view defaultEmotion = "neutral";

}  // namespace NeuTtsConstants

// The key/value cache geometry of the language model: the prefill model's "kv_k" and
// "kv_v" hold `layerCount` layers of `layerElements()` values, and the decode model keeps
// one such layer per state buffer. The engine's models have the `standard()` geometry;
// tests run the same code on small stand-ins of their own geometry.
struct NeuTtsCacheShape {
  std::int64_t layerCount = NeuTtsConstants::layerCount;
  std::int64_t kvHeads = NeuTtsConstants::kvHeads;
  std::int64_t maxContext = NeuTtsConstants::maxContext;
  std::int64_t headDim = NeuTtsConstants::headDim;

  static NeuTtsCacheShape standard() { return {}; }
  std::int64_t layerElements() const { return kvHeads * maxContext * headDim; }
};

}  // namespace corvane
