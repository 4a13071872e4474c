#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

namespace corvane {

// A user's fixes to Mandarin pronunciation: word → tokens, each either one pinyin syllable
// with a tone digit (goes through erhua, sandhi and encoding like dictionary readings) or
// text in the Kokoro Mandarin symbols written after "@" (copied into the output as it is).
// The pipeline consults it before the dictionaries, longest word first.
//
// File format, one entry per line; blank lines and lines starting with "#" are skipped:
//   行长 hang2 zhang3
//   卡拉OK ka3 la1 @ㄡ1ㄎㄟ1
// Every failure is VaroreDezError.inputProcessingFailed with a "MandarinCustomLexicon: ..."
// message; a failed build leaves no partial lexicon.
class MandarinCustomLexicon {
 public:
  struct BopomofoText {
    std::string text;
    bool operator==(const BopomofoText&) const = default;
  };
  using Token = std::variant<MandarinPinyinNormalizer::Syllable, BopomofoText>;
  using Entries = std::unordered_map<std::string, std::vector<Token>>;

  struct Match {
    std::size_t length;  // characters
    const std::vector<Token>* tokens;
  };

  MandarinCustomLexicon() = default;
  explicit MandarinCustomLexicon(Entries entries);
  static const MandarinCustomLexicon& empty();

  // Validates every word and token string: a pinyin syllable with a tone digit that the
  // bopomofo map can encode, or "@" and characters of the vocabulary's symbol set.
  static MandarinCustomLexicon fromTokenStrings(
      const std::unordered_map<std::string, std::vector<std::string>>& entries);
  static MandarinCustomLexicon parse(std::string_view text);
  // Reads the file (std::runtime_error naming it when unreadable), then parses it.
  static MandarinCustomLexicon load(const std::filesystem::path& path);

  const Entries& entries() const { return entries_; }
  int maxKeyCharCount() const { return maxKeyCharCount_; }
  std::size_t count() const { return entries_.size(); }
  bool isEmpty() const { return entries_.empty(); }

  // The longest word starting at character `start`, compared exactly as given.
  std::optional<Match> longestMatch(const std::vector<std::string>& characters, std::size_t start) const;
  // Both lexicons' entries; on a word in both, `other`'s tokens win.
  MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

  bool operator==(const MandarinCustomLexicon&) const = default;

 private:
  Entries entries_;
  int maxKeyCharCount_ = 0;
};

}  // namespace corvane
