#pragma once
#include <cstdint>
#include <string_view>

namespace corvane {

// The PocketTTS model family's fixed numbers. None is a setting: the models' shapes and
// the synthesis loop are built around them.
namespace PocketTtsConstants {

inline constexpr std::int64_t audioSampleRate = 24000;
// Samples the Mimi decoder makes per generated latent frame: 80 ms at 24 kHz.
inline constexpr std::int64_t samplesPerFrame = 1920;
// Width of one audio latent, and the length of "bos_emb.bin".
inline constexpr std::int64_t latentDim = 32;
// Hidden width of the flow language model (16 heads of 64 in the voice caches).
inline constexpr std::int64_t transformerDim = 1024;
// Width of one text-embedding row and of one conditioning vector.
inline constexpr std::int64_t embeddingDim = 1024;
inline constexpr std::int64_t vocabSize = 4001;
// Flow-decoder steps per frame, all inside one call of the fused decoder.
inline constexpr std::int64_t numLsdSteps = 8;
// Most conditioning positions one call of the prefill model takes.
inline constexpr std::int64_t condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
// The first frame whose end-of-speech logit exceeds this ends the speech.
inline constexpr float eosThreshold = -4.0f;
// Generation runs to the end-of-speech frame plus the text's extra frames plus this.
inline constexpr std::int64_t extraFramesAfterDetection = 2;
// A text that starts a sentence and has fewer words than this is short, and is padded.
inline constexpr std::int64_t shortTextWordThreshold = 5;
inline constexpr std::int64_t shortTextPadFrames = 3;
inline constexpr std::int64_t longTextExtraFrames = 1;
inline constexpr std::int64_t maxTokensPerChunk = 50;
// Layers of the deepest pack's flow language model (the "_24l" packs; the others have 6).
inline constexpr std::int64_t maxTransformerLayers = 24;
// Positions of the flow language model's key/value caches.
inline constexpr std::int64_t kvCacheMaxLen = 512;
// Frames of a voice prompt: 125 frames of 80 ms, 10 s of reference audio.
inline constexpr std::int64_t voicePromptLength = 125;
// The preset voice used when a caller names none: the stem of a voice file in a
// language pack's "constants_bin" folder.
inline constexpr std::string_view defaultVoice = "default";
// Under the model cache base: "Models" / "pocket-tts" / the pack's sub-folder.
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

}  // namespace PocketTtsConstants

}  // namespace corvane
