#pragma once
#include <unicode/uversion.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace corvane {

enum class NeuTtsTokenizerErrorKind { malformedTokenizerJson };
std::string describe(NeuTtsTokenizerErrorKind kind, const std::string& message);

// The byte-level byte-pair encoding of the NeuTTS language model, read from the model
// repository's "tokenizer.json": text is split by the pre-tokenizer's pattern, each piece's
// UTF-8 bytes become one character each (the GPT-2 byte table), and adjacent symbols are
// merged lowest rank first until no listed merge applies. Immutable once built, so any
// number of threads may encode at once.
class NeuTtsBpeTokenizer {
 public:
  class TokenizerError : public FamilyError<NeuTtsTokenizerErrorKind> {
    using FamilyError::FamilyError;

   public:
    // `detail`: "root is not an object", "missing model.vocab" or "missing model.merges".
    static TokenizerError malformedTokenizerJson(std::string detail) {
      return {Kind::malformedTokenizerJson, std::move(detail)};
    }
  };

  using IdMap = std::unordered_map<std::string, std::int64_t>;

  // Read and parse failures of the file and a pattern that does not compile pass on as
  // they come (the pattern's as std::runtime_error naming the ICU status).
  explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);
  ~NeuTtsBpeTokenizer();
  NeuTtsBpeTokenizer(const NeuTtsBpeTokenizer&) = delete;
  NeuTtsBpeTokenizer& operator=(const NeuTtsBpeTokenizer&) = delete;

  // Token ids of `text`; symbols the vocabulary lacks are dropped. Never fails.
  std::vector<std::int64_t> encode(std::string_view text) const;

  const IdMap& vocab() const { return vocab_; }
  const IdMap& addedTokens() const { return addedTokens_; }
  // "left right" → rank (the merge's position in the file's list).
  const IdMap& mergeRank() const { return mergeRank_; }
  const std::array<std::string, 256>& byteChars() const { return byteChars_; }
  // The most bytes of text that one id of `encode` stands for: the longest vocabulary entry
  // in characters, each byte character standing for one byte. A text of n bytes thus
  // encodes to at least n / longestTokenBytes() ids, unless symbols are dropped.
  std::size_t longestTokenBytes() const { return longestTokenBytes_; }

  // The pattern used when the file names none.
  static const std::string& defaultSplitPattern();
  // The GPT-2 byte table: byte value → the UTF-8 of the character that stands for it.
  static std::array<std::string, 256> bytesToUnicode();

 private:
  void appendPieceIds(std::string_view piece, std::vector<std::int64_t>& ids) const;

  IdMap vocab_;
  IdMap addedTokens_;
  IdMap mergeRank_;
  std::unique_ptr<icu::RegexPattern> splitRegex_;
  std::array<std::string, 256> byteChars_;
  std::size_t longestTokenBytes_ = 0;
};

}  // namespace corvane
