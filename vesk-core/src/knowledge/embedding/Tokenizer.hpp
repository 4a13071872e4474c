#pragma once
// A tokenizer for the "tokenizer.json" format, covering what BERT-family
// embedding models use: normalizers (BertNormalizer, Lowercase, StripAccents,
// NFC/NFD/NFKC/NFKD, Replace, Strip, Sequence), pre-tokenizers (BertPreTokenizer,
// Whitespace, WhitespaceSplit, Punctuation, Split, Sequence), the WordPiece model,
// and the TemplateProcessing / BertProcessing post-processors, with truncation and
// padding to the longest text of a batch. Regular-expression patterns run on
// Oniguruma, the engine the format's patterns are written for.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_core::knowledge::embedding {

struct Encoding {
  std::vector<int64_t> ids;
  std::vector<int64_t> type_ids;
  std::vector<int64_t> attention_mask;
  std::vector<std::string> tokens;
};

class Tokenizer {
 public:
  static std::expected<Tokenizer, std::string> from_json(std::string_view json);
  static std::expected<Tokenizer, std::string> from_file(const std::filesystem::path& path);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Special tokens added, truncated to `max_length` tokens in all.
  Encoding encode(std::string_view text) const;
  // Every encoding padded to the longest of the batch.
  std::vector<Encoding> encode_batch(std::span<const std::string> texts) const;
  void pad_to_longest(std::span<Encoding> encodings) const;

  // The pieces before the model runs: normalized, pre-tokenized words.
  std::vector<std::string> pre_tokenize(std::string_view text) const;
  std::string normalize(std::string_view text) const;

  size_t max_length() const;
  void set_max_length(size_t max_length);

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_core::knowledge::embedding
