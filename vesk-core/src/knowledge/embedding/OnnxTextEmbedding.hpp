#pragma once
// A text-embedding model on ONNX Runtime: tokenize, run, pool, normalise.
#include <onnxruntime_cxx_api.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vesk-core/src/knowledge/Embedder.hpp"
#include "vesk-core/src/knowledge/embedding/ModelCatalogue.hpp"
#include "vesk-core/src/knowledge/embedding/Tokenizer.hpp"

namespace vesk_core::knowledge::embedding {

class OnnxTextEmbedding : public EmbeddingModel {
 public:
  // Texts are embedded in batches of this many, each padded to its longest text;
  // batches are formed from texts of similar length, so little is spent on padding.
  static constexpr size_t kDefaultBatchSize = 32;

  static std::expected<std::unique_ptr<OnnxTextEmbedding>, std::string> load(const std::filesystem::path& model_file,
                                                                             Tokenizer tokenizer, const ModelInfo& info,
                                                                             size_t batch_size = kDefaultBatchSize);
  // The same, reading the tokenizer from its file while the model opens, and limiting it
  // to the model's longest input.
  static std::expected<std::unique_ptr<OnnxTextEmbedding>, std::string> load(
      const std::filesystem::path& model_file, const std::filesystem::path& tokenizer_file, const ModelInfo& info,
      size_t batch_size = kDefaultBatchSize);

  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override;

 private:
  OnnxTextEmbedding(Ort::Session session, Tokenizer tokenizer, const ModelInfo& info, size_t batch_size);
  // The model around an open session, once its inputs and output are known.
  static std::expected<std::unique_ptr<OnnxTextEmbedding>, std::string> assemble(
      Ort::Session session, Tokenizer tokenizer, const ModelInfo& info, size_t batch_size,
      const std::filesystem::path& model_file);
  // Runs one batch of unpadded encodings, padding them to the longest first.
  std::vector<std::vector<float>> run_batch(std::span<Encoding> encodings);

  Ort::Session session_;
  Tokenizer tokenizer_;
  ModelInfo info_;
  size_t batch_size_;
  std::vector<std::string> input_names_;  // of input_ids, attention_mask, token_type_ids
  std::string output_name_;
};

// Finds or fetches `info`'s files under the cache directory and loads them.
EmbeddingModelFactory make_text_embedding_factory(const ModelInfo& info, std::string hub_base_url);
// Loads `info`'s files from the cache directory only: a model whose snapshot is missing
// or incomplete is an error; nothing is fetched. (What the model layer writes beside a
// large graph, its optimised copy, is all that may be written.)
EmbeddingModelFactory make_cached_text_embedding_factory(const ModelInfo& info);

}  // namespace vesk_core::knowledge::embedding
