// The entry point of libvesk_text_embedding.so (its version script exports nothing else).
#include "vesk-core/src/knowledge/embedding/HubCache.hpp"
#include "vesk-core/src/knowledge/embedding/OnnxTextEmbedding.hpp"
#include "vesk-core/src/knowledge/embedding/RuntimeEntry.hpp"

namespace vesk_core::knowledge::embedding {
namespace {

// Fits the two-argument maker to the one-argument form that the table below holds, reading the
// base URL on each call.
EmbeddingModelFactory fetching_from_environment(const ModelInfo& info) {
  return make_text_embedding_factory(info, hub_base_url_from_environment());
}

// Filled by position, so the order must follow RuntimeEntry's fields.
constexpr RuntimeEntry kEntry{fetching_from_environment, make_cached_text_embedding_factory};

}  // namespace
}  // namespace vesk_core::knowledge::embedding

// Returns a pointer to static data, which callers must not free.
extern "C" const vesk_core::knowledge::embedding::RuntimeEntry* vesk_text_embedding_runtime() {
  return &vesk_core::knowledge::embedding::kEntry;
}
