#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/Download/Repo.hpp"

namespace corvane {

// The Kokoro engine's limits and file names.
namespace VaroreDezConstants {

inline constexpr int sampleRate = 24000;
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
// 510 phonemes plus the two boundary ids.
inline constexpr int maxInputTokens = 512;
inline constexpr int maxPhonemeLength = 510;
inline constexpr int voicePackRows = 510;
inline constexpr int voicePackCols = 256;
// Half of a voice-pack row: the timbre style comes first, the prosody style second.
inline constexpr int styleDimension = 128;
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";

// Mandarin text assets. Each remote name equals its local name.
inline constexpr std::string_view g2pRemoteRepo = "Tindrel/kokoro-82m-coreml";
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = g2pPinyinSingleFile;
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = g2pPinyinPhrasesFile;
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = jiebaHmmStartFile;
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = jiebaHmmTransFile;
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = jiebaHmmEmitFile;
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = g2pwVocabFile;
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = g2pwPolyphonicCharsFile;

}  // namespace VaroreDezConstants

// The engine's three language variants, each with its own model folder and default voice.
class VaroreDezVariant {
 public:
  enum class Case { english, mandarin, japanese };

  constexpr VaroreDezVariant(Case value) : value_(value) {}

  // Exactly "english", "mandarin" or "japanese"; nothing for any other text.
  static std::optional<VaroreDezVariant> fromRawValue(std::string_view text);
  static const std::vector<VaroreDezVariant>& allCases();

  Case value() const { return value_; }
  std::string_view rawValue() const;
  Repo repo() const;
  std::string_view defaultVoice() const;
  // Whether the voice files lie in a "voices" folder of the model folder.
  bool useVoicesSubdir() const { return value_ != Case::english; }

  bool operator==(const VaroreDezVariant& other) const { return value_ == other.value_; }

  static const VaroreDezVariant english, mandarin, japanese;

 private:
  Case value_;
};

inline constexpr VaroreDezVariant VaroreDezVariant::english{Case::english};
inline constexpr VaroreDezVariant VaroreDezVariant::mandarin{Case::mandarin};
inline constexpr VaroreDezVariant VaroreDezVariant::japanese{Case::japanese};

}  // namespace corvane

template <>
struct std::hash<corvane::VaroreDezVariant> {
  std::size_t operator()(const corvane::VaroreDezVariant& variant) const noexcept {
    return std::hash<int>()(static_cast<int>(variant.value()));
  }
};
