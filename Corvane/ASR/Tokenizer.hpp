#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane {

// Reads a vocabulary file (a JSON object from decimal token id to piece) and turns
// token ids back into text. Shared by the streaming and other recognition engines;
// immutable after construction, so it may be read from any thread.
class Tokenizer {
 public:
  // Valid JSON of another shape than an object of strings.
  class FormatError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Throws std::filesystem::filesystem_error when the file cannot be read,
  // nlohmann::json::parse_error when it is not JSON, FormatError for another shape.
  explicit Tokenizer(const std::filesystem::path& vocabPath);

  // Pieces of the known ids joined, U+2581 turned into spaces, space separators and
  // tabs trimmed at both ends (line breaks kept). Unknown ids are skipped.
  std::string decode(const std::vector<int64_t>& ids) const;

  // The piece exactly as stored, U+2581 included.
  std::optional<std::string> piece(int64_t forId) const;
  std::optional<std::string> rawToken(int64_t forId) const { return piece(forId); }

  const std::unordered_map<int64_t, std::string>& vocabulary() const { return idToToken_; }
  const std::unordered_map<std::string, std::string>& vocab() const { return vocab_; }

 private:
  std::unordered_map<std::string, std::string> vocab_;
  std::unordered_map<int64_t, std::string> idToToken_;
};

}  // namespace corvane
