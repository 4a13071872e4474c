#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class BpeTokenizerErrorKind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

// Byte-pair encoding with the model of a "tokenizer.json" file: text is lower-cased,
// NFKC-normalized, spaces become the word-boundary marker "▁", and characters are
// merged pair by pair, lowest-ranked rule first. Immutable once loaded; encoding
// only reads the tables and may run on any number of threads.
class BpeTokenizer {
 public:
  // The message is the case's own text (a path, a field, a reason).
  class Error : public FamilyError<BpeTokenizerErrorKind> {
    using FamilyError::FamilyError;

   public:
    static Error fileNotFound(std::filesystem::path location);
    static Error invalidJSON(std::string reason);
    static Error missingField(std::string name);
    static Error unsupportedTokenizerType(std::string type);
  };

  // "<folder>/tokenizer.json". Read and parse errors pass through.
  static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

  // `addSpecialTokens` adds nothing: the model has no special tokens to add.
  std::vector<int> encode(std::string_view text, bool addSpecialTokens, bool prependWordBoundary) const;

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& pair) const;
  };

  BpeTokenizer() = default;
  int idOf(const std::string& symbol) const;

  std::unordered_map<std::string, int> vocab_;
  // Merge rules by their rank (position in the file); a repeated rule keeps its first rank.
  std::unordered_map<std::pair<std::string, std::string>, std::size_t, PairHash> mergeRanks_;
  std::unordered_map<std::string, int> addedTokens_;
};

}  // namespace corvane
