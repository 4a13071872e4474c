/*
 * Pairs the model description from bge_small_en_v15 with a factory maker: one path also passes a
 * hub base URL, the other only the model.
 */
#include "vesk-core/src/knowledge/Embedder.hpp"
#include "vesk-core/src/knowledge/embedding/HubCache.hpp"
#include "vesk-core/src/knowledge/embedding/OnnxTextEmbedding.hpp"

namespace vesk_core::knowledge {

EmbeddingModelFactory default_embedding_model_factory() {
  // The environment is consulted during this call, not when the factory is used.
  return embedding::make_text_embedding_factory(embedding::bge_small_en_v15(),
                                                embedding::hub_base_url_from_environment());
}

EmbeddingModelFactory cached_embedding_model_factory() {
  return embedding::make_cached_text_embedding_factory(embedding::bge_small_en_v15());
}

}  // namespace vesk_core::knowledge
