#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane {

// Normalized English text → the Kokoro phoneme string, word by word: the caller's custom
// lexicon, the letter-name words ("AI", "US"), the English lexicon (exact case, then lower
// case), acronyms of two to five capitals spelled as letters, hyphenated words by their
// parts, and otherwise the caller's word model (`fallback`). Punctuation the vocabulary
// knows is glued to the word before it; other marks are dropped. Characters are extended
// grapheme clusters. Immutable; copies share the lexicons.
class VaroreDezEnglishPhonemizer {
 public:
  using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
  // One word's phoneme tokens, or nothing. May throw; the failure ends `phonemize`.
  using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

  VaroreDezEnglishPhonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                             std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes,
                             std::unordered_map<std::string, std::string> customLexicon,
                             std::unordered_set<std::string> allowedPunctuation);

  // Throws VaroreDezError.inputProcessingFailed "(empty input)" for blank text, "produced no
  // phonemes for input '<trimmed text>'" when every word and mark was dropped, and whatever
  // `fallback` throws (logged first).
  std::string phonemize(std::string_view text, const Fallback& fallback) const;

  // U+2019, U+2018 and U+02BC become "'".
  static std::string normalizeApostrophes(std::string_view text);
  // Words (letters, numbers, "-", inner and known leading apostrophes) and single marks.
  static std::vector<std::string> splitWords(std::string_view text);

  const Lexicon& wordToPhonemes() const { return *wordToPhonemes_; }
  const Lexicon& caseSensitiveWordToPhonemes() const { return *caseSensitiveWordToPhonemes_; }
  const std::unordered_map<std::string, std::string>& customLexicon() const { return *customLexicon_; }
  const std::unordered_set<std::string>& allowedPunctuation() const { return *allowedPunctuation_; }

 private:
  std::optional<std::string> resolveWord(const std::string& word, const Fallback& fallback) const;
  std::optional<std::string> resolveHyphenatedCompound(const std::string& word, const Fallback& fallback) const;
  std::optional<std::string> spellAsLetterNames(const std::string& word) const;

  std::shared_ptr<const Lexicon> wordToPhonemes_;
  std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes_;
  std::shared_ptr<const std::unordered_map<std::string, std::string>> customLexicon_;
  std::shared_ptr<const std::unordered_set<std::string>> allowedPunctuation_;
};

}  // namespace corvane
