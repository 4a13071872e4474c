#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class MandarinPinyinDictLoadErrorKind { truncated };

// The two pronunciation dictionaries of the Mandarin pipeline: phrases (multi-character
// words → one pinyin reading per character) and single characters (code point → its
// readings, the default first; more than one marks a polyphone). Readings are tone-mark
// pinyin (zhōng). Immutable once built.
//
// Files, little-endian, records back to back with no header (an empty file is an empty
// dictionary); a reading list is a count byte n and n readings of one length byte L and L
// bytes of UTF-8:
//   "pinyin_single.bin":  u32 code point, reading list
//   "pinyin_phrases.bin": u16 key length K, K bytes of UTF-8 key, reading list
// A later record for the same key replaces the earlier one.
class MandarinPinyinDict {
 public:
  using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
  using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

  // "Mandarin G2P dict <what> is truncated": "singles", "singles pinyin", "singles pinyin
  // payload", "singles pinyin utf8" and the same four for "phrases" ("phrases payload" when a
  // key or its count byte runs past the end, "phrases utf8" for a key).
  class LoadError : public FamilyError<MandarinPinyinDictLoadErrorKind> {
    using FamilyError::FamilyError;

   public:
    static LoadError truncated(std::string what) {
      std::string description = "Mandarin G2P dict " + what + " is truncated";
      return {Kind::truncated, std::move(what), std::move(description)};
    }
  };

  MandarinPinyinDict(Phrases phrases, Singles singles);

  // Throw LoadError; nothing parsed is kept on failure.
  static Singles parseSingles(std::string_view bytes);
  static Phrases parsePhrases(std::string_view bytes);
  // Reads and parses the character file, then the phrase file; the first failure (a
  // read error as std::runtime_error naming the file, or LoadError) is thrown.
  static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);

  const Phrases& phrases() const { return phrases_; }
  const Singles& singles() const { return singles_; }
  // The character count of the longest phrase key, at least 1.
  int maxPhraseCharCount() const { return maxPhraseCharCount_; }

 private:
  Phrases phrases_;
  Singles singles_;
  int maxPhraseCharCount_ = 1;
};

}  // namespace corvane
