#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class MandarinBertTokenizerErrorKind { missingSpecialToken };

// The polyphone model's tokenizer: one token per character, looked up whole in a BERT
// vocabulary ("vocab.txt": token i on line i), "[UNK]" for characters it lacks. Chinese BERT
// vocabularies hold every CJK character as its own token, so no sub-word splitting applies.
class MandarinBertTokenizer {
 public:
  static constexpr int defaultMaxLength = 512;

  // "BERT vocab is missing required special token '<token>'". (A vocabulary without any
  // token, the empty file included, lacks "[CLS]" first.)
  class LoadError : public FamilyError<MandarinBertTokenizerErrorKind> {
    using FamilyError::FamilyError;

   public:
    static LoadError missingSpecialToken(std::string token) {
      std::string description = "BERT vocab is missing required special token '" + token + "'";
      return {Kind::missingSpecialToken, std::move(token), std::move(description)};
    }
  };

  struct Encoded {
    std::vector<std::int32_t> inputIds;       // [CLS], one id per kept character, [SEP], [PAD]s
    std::vector<std::int32_t> attentionMask;  // 1 up to [SEP], 0 over the padding
    std::vector<std::int32_t> tokenTypeIds;   // all 0
    std::vector<int> tokenPositionForChar;    // character i is token i + 1
    bool operator==(const Encoded&) const = default;
  };

  // Line i of the file is token i; a carriage return ending a line is dropped, the empty
  // line after a final line feed is no token, and the last of repeated lines wins. Throws
  // std::runtime_error naming the file when it cannot be read, and LoadError.
  static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);
  // Throws LoadError for the first of "[CLS]", "[SEP]", "[PAD]", "[UNK]" that is missing.
  explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);

  // The first min(count, maxLength - 2) characters as fixed-length inputs; maxLength >= 2.
  Encoded encode(const std::vector<std::string>& characters, int maxLength) const;

  const std::unordered_map<std::string, std::int32_t>& vocab() const { return vocab_; }
  std::int32_t clsId() const { return clsId_; }
  std::int32_t sepId() const { return sepId_; }
  std::int32_t padId() const { return padId_; }
  std::int32_t unkId() const { return unkId_; }

 private:
  std::unordered_map<std::string, std::int32_t> vocab_;
  std::int32_t clsId_ = 0, sepId_ = 0, padId_ = 0, unkId_ = 0;
};

}  // namespace corvane
