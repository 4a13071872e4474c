#pragma once
// The store's sentence embedder: one lazily created model behind its own lock.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/src/ffi/PoisonableLock.hpp"
#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core::knowledge {

inline constexpr std::string_view kQueryInstruction = "Represent this sentence for searching relevant passages: ";

// A loaded text-embedding model: one vector per text, in order.
class EmbeddingModel {
 public:
  virtual ~EmbeddingModel() = default;
  virtual std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) = 0;
};

// Creates a model from a cache directory, fetching it there when absent; the error
// is the runtime's text.
using EmbeddingModelFactory =
    std::function<std::expected<std::unique_ptr<EmbeddingModel>, std::string>(const std::string& cache_dir)>;

// The store's model: BGE small English v1.5 from the runtime's catalogue.
EmbeddingModelFactory default_embedding_model_factory();
// The same model, loaded only from what the cache directory already holds: for
// programs that promise never to download.
EmbeddingModelFactory cached_embedding_model_factory();

class Embedder {
 public:
  explicit Embedder(EmbeddingModelFactory factory = default_embedding_model_factory());

  // Creates the model on first use from `cache_dir`; later calls reuse it and
  // ignore their directory.
  ffi::VeskResult<std::vector<std::vector<float>>> embed(const std::string& cache_dir, std::vector<std::string> texts);
  // Embeds the query behind the retrieval instruction.
  ffi::VeskResult<std::vector<float>> embed_query(const std::string& cache_dir, std::string_view query);

 private:
  EmbeddingModelFactory factory_;
  ffi::PoisonableLock<std::unique_ptr<EmbeddingModel>> slot_;
};

// Little-endian 32-bit floats, the form the vector table stores and matches.
std::vector<std::byte> embedding_to_blob(std::span<const float> vector);

}  // namespace vesk_core::knowledge
