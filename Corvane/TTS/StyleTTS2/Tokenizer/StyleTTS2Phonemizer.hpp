#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/G2P/G2PModel.hpp"
#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"

namespace corvane {

// English text → an IPA phoneme string, tokens separated by one space: the text is
// normalized to its spoken form and split into words and single marks; each word is read
// from, in turn, the letter names of "AI" and "US", the English lexicon (exact spelling,
// then its key in either table), the letter names of a short all-capital word, and the
// word G2P model (the shared one unless another is given). Lexicon and model output in the diphthong shorthand (A, I,
// O, W, Y) is expanded to IPA. The front end of both the StyleTTS2 and the Oskel engine. Immutable; copies share the
// tables.
class StyleTTS2Phonemizer {
 public:
  using Lexicon = LexiconAssetCache::Lexicon;

  // The lexicon's lower-case table and its case-sensitive table, already filtered to the
  // engine's symbols; either may be empty. `wordModel` must outlive the phonemizer.
  StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes,
                      G2PModel& wordModel = G2PModel::shared());

  // "" for blank text. A word the model cannot read (no result, or its failure, logged)
  // stands as written. Throws StyleTTS2Error.phonemizationFailed when no word or mark was
  // resolved.
  std::string phonemize(std::string_view text) const;
  // `phonemize`, then the StyleTTS2 ids with the pad in front.
  std::vector<std::int32_t> encode(std::string_view text) const;

  // Words (letters, numbers, "'" and "-") and single other characters; white space
  // separates and is dropped.
  static std::vector<std::string> splitWords(std::string_view text);
  // The exact spelling in the case-sensitive table, then the word's key in the
  // case-sensitive and the lower-case table. An entry without tokens still ends the search.
  std::optional<std::vector<std::string>> lookupLexicon(const std::string& word) const;
  // The letters' case-sensitive entries, each expanded, joined by spaces; nothing when a
  // letter has no tokens.
  std::optional<std::string> spellAsLetterNames(const std::string& word) const;
  // A → eɪ, I → aɪ, O → oʊ, W → aʊ, Y → ɔɪ (upper case only).
  static const std::unordered_map<std::string, std::string>& diphthongShorthand();
  static std::string expandDiphthongShorthand(std::string_view phonemes);

  const Lexicon& wordToPhonemes() const { return *wordToPhonemes_; }
  const Lexicon& caseSensitiveWordToPhonemes() const { return *caseSensitiveWordToPhonemes_; }

 private:
  AppLogger logger_{"StyleTTS2Phonemizer"};
  std::shared_ptr<const Lexicon> wordToPhonemes_;
  std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes_;
  G2PModel* wordModel_;  // borrowed
};

}  // namespace corvane
