#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

// Phoneme text to the token ids of the LuxTTS text encoder, from the model folder's
// "tokens.txt" (one "token<TAB>id" per line; "_" is the pad). Every Unicode scalar of a
// phoneme string is one token. Tokens compare under canonical equivalence. Immutable
// once read: any thread may use it.
class LuxTtsTokenizer {
 public:
  // `tokenizerFailed` for an unreadable or malformed file, a duplicate token or a file
  // without "_".
  explicit LuxTtsTokenizer(const std::filesystem::path& tokensFileURL);

  // The ids of the string's scalars in order; unknown scalars are left out and logged
  // once per call.
  std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
  // The ids of the given tokens in order; unknown tokens are left out silently.
  std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

  const std::unordered_map<std::string, std::int64_t>& tokenToId() const { return tokenToId_; }
  std::int64_t padId() const { return padId_; }
  std::size_t vocabSize() const { return tokenToId_.size(); }

 private:
  std::unordered_map<std::string, std::int64_t> tokenToId_;  // keys in canonical composed form
  std::int64_t padId_ = 0;
};

}  // namespace corvane
