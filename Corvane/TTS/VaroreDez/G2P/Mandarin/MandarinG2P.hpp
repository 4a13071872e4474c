#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPinyinDict.hpp"

namespace corvane {

// Mandarin text → the phoneme string of the Kokoro Mandarin voices: one group per syllable
// (bopomofo initial, final symbol, ㄦ when r-coloured, tone digit), with punctuation, spaces
// and text it cannot pronounce carried through between the groups. 你好，世界 → ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4.
//
// Steps: numbers to Chinese words (MandarinNumberNormalizer); full-width punctuation to
// ASCII and whitespace collapsed; greedy longest match over the user lexicon, then the
// phrase dictionary; leftover runs split by the word segmenter (when present) and read word
// by word or character by character; characters with several readings decided by the
// polyphone model (when present); erhua, tone sandhi and the bopomofo symbols.
//
// A value: copies share the dictionaries and the polyphone model; the owner replaces
// `customLexicon` whenever the user's lexicon changes. `phonemize` may run on several copies
// at once (the polyphone model serializes its own calls).
class MandarinG2P {
 public:
  MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
              std::shared_ptr<MandarinG2pwModel> g2pw);
  MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon);

  // Throws VaroreDezError.inputProcessingFailed with "(empty input)" for a text that is
  // empty once normalized, and "Mandarin G2P produced no phonemes for input '<text>'" when
  // nothing is left. A polyphone model failure is logged and the dictionary's first reading
  // used; a syllable the symbols cannot spell is dropped with a warning.
  std::string phonemize(std::string_view text) const;

  // Whether the text holds a Han character (the CJK ideograph blocks or 〇).
  static bool looksLikeHanzi(std::string_view text);

  const MandarinPinyinDict& dict() const { return *dict_; }
  const MandarinJiebaHmm* jiebaHmm() const { return jiebaHmm_.get(); }
  MandarinG2pwModel* g2pw() const { return g2pw_.get(); }
  const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
  void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

 private:
  std::shared_ptr<const MandarinPinyinDict> dict_;
  std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
  std::shared_ptr<MandarinG2pwModel> g2pw_;
  MandarinCustomLexicon customLexicon_;
};

}  // namespace corvane
