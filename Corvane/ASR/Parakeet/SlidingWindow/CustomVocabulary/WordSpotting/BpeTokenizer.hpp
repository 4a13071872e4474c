#pragma once
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

// Byte-pair encoding with the model of a "tokenizer.json" file: text is lower-cased,
// NFKC-normalized, spaces become the word-boundary marker "▁", and characters are
// merged pair by pair, lowest-ranked rule first. Immutable once loaded; encoding
// only reads the tables and may run on any number of threads.
class BpeTokenizer {
 public:
  class Error : public std::exception {
   public:
    enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
    static Error fileNotFound(std::filesystem::path location);
    static Error invalidJSON(std::string reason);
    static Error missingField(std::string name);
    static Error unsupportedTokenizerType(std::string type);
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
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
