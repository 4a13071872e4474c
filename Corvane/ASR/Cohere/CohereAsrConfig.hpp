#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The Cohere recognizer's fixed numbers: audio, model geometry, special tokens and the
// fourteen languages with the decoder prompt each one starts with.
namespace corvane::CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int64_t maxSamples = 560000;  // one encoder pass; the long-audio window
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = 30.0f;
inline constexpr int64_t chunkOverlapSamples = 80000;
inline constexpr int64_t chunkHopSamples = 480000;
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108;  // decoder positions the caches hold
inline constexpr int numMelBins = 128;
// One encoder pass reads this many mel frames and gives this many encoder frames.
inline constexpr int encoderMelFrames = 3500;
inline constexpr int encoderFrames = 438;

// Front-end values the model was trained with.
namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
// The encoder's remaining front-end values, those of the family's reference feature
// extractor: a 25 ms analysis window, power spectrum, log zero guard 2^-24, and 1e-5
// added to each band's deviation.
inline constexpr int winLength = 400;
inline constexpr float magPower = 2.0f;
inline constexpr float logZeroGuard = 5.9604644775390625e-08f;
inline constexpr float cmvnEpsilon = 1e-5f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int unkToken = 0;
inline constexpr int noSpeechToken = 1;
inline constexpr int padToken = 2;
inline constexpr int eosToken = 3;
inline constexpr int startToken = 4;
inline constexpr int pnc = 5;
inline constexpr int startOfContext = 7;
inline constexpr int noitn = 9;
inline constexpr int notimestamp = 11;
inline constexpr int nodiarize = 13;
inline constexpr int emoUndefined = 16;
inline constexpr int wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language {
  english,
  french,
  german,
  spanish,
  italian,
  portuguese,
  dutch,
  polish,
  greek,
  arabic,
  japanese,
  chinese,
  vietnamese,
  korean
};

inline constexpr std::array<Language, 14> allLanguages{
    Language::english,    Language::french,  Language::german,     Language::spanish, Language::italian,
    Language::portuguese, Language::dutch,   Language::polish,     Language::greek,   Language::arabic,
    Language::japanese,   Language::chinese, Language::vietnamese, Language::korean};

// The language code ("en"); `languageFromRawValue` matches it exactly, case included.
std::string_view rawValue(Language language);
std::optional<Language> languageFromRawValue(std::string_view code);
std::string_view englishName(Language language);
int tokenId(Language language);
// The ten ids every decoding starts with: word boundary, start of context, start,
// undefined emotion, the language twice, punctuation, no normalisation, no timestamps,
// no diarization.
std::array<int, 10> promptSequence(Language language);

}  // namespace corvane::CohereAsrConfig
