#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Corvane/ASR/Tokenizer.hpp"

namespace corvane {

struct NemotronMultilingualDecoded {
  std::string text;
  // The language of the first language-tag token that has a piece.
  std::optional<std::string> detectedLanguage;

  bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// The multilingual variant's vocabulary ("tokenizer.json") with its language-tag tokens:
// tags never reach the text, and the first one names the language. Immutable, so one
// tokenizer serves any number of recognizers at once.
class NemotronMultilingualTokenizer {
 public:
  // Throws what reading the vocabulary throws (Tokenizer).
  NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<int64_t> langTagTokenIds);

  // The pieces of the ids that are not language tags, joined, U+2581 as a space, trimmed,
  // runs of spaces made one. A tag "<fr>" gives the language "fr"; a tag piece without
  // the brackets is the language as it stands.
  NemotronMultilingualDecoded decode(const std::vector<int64_t>& ids) const;
  // The piece as stored, language tags included.
  std::optional<std::string> rawToken(int64_t forId) const { return base_.piece(forId); }
  // The tag id whose piece is "<" + code + ">", the code exactly as given.
  std::optional<int64_t> langTagTokenId(const std::string& forLanguage) const;

  const Tokenizer& base() const { return base_; }
  const std::set<int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

  // The language a tag piece names: without its angle brackets when it has them.
  static std::string languageOfTag(const std::string& piece);

 private:
  const Tokenizer base_;
  const std::set<int64_t> langTagTokenIds_;
};

}  // namespace corvane
