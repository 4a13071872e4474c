#pragma once
// What the text-embedding runtime library (libvesk_text_embedding.so) hands the store
// that loads it: programs that never embed never load ONNX Runtime, Oniguruma or the
// HTTP and TLS stack, and start that much faster.
#include "vesk-core/src/knowledge/Embedder.hpp"
#include "vesk-core/src/knowledge/embedding/ModelCatalogue.hpp"

namespace vesk_core::knowledge::embedding {

struct RuntimeEntry {
  // Finds or fetches the model's files (from the hub the environment names) under the
  // cache directory and loads them.
  EmbeddingModelFactory (*fetching_factory)(const ModelInfo& info);
  // Loads the model from what the cache directory already holds; never fetches.
  EmbeddingModelFactory (*cached_factory)(const ModelInfo& info);
};

// The library's one exported symbol, looked up by this name.
inline constexpr const char* kRuntimeEntrySymbol = "vesk_text_embedding_runtime";
using RuntimeEntryFunction = const RuntimeEntry* (*)();

}  // namespace vesk_core::knowledge::embedding
