#include "vesk-core/src/knowledge/Embedder.hpp"

namespace vesk_core::knowledge {

EmbeddingModelFactory default_embedding_model_factory() {
  return [](const std::string&) -> std::expected<std::unique_ptr<EmbeddingModel>, std::string> {
    return std::unexpected(std::string("the text-embedding runtime is not available in this build"));
  };
}

}  // namespace vesk_core::knowledge
