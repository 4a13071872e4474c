// The store's two factories of BGE small English v1.5. The runtime that embeds (ONNX
// Runtime, the tokenizer, the model download) is a library of its own, loaded the first
// time a factory is called, and by the cached factory only when the cache holds the model: a
// program that only lists and reads, or searches without the model, never loads it.
#include <dlfcn.h>

#include "vesk-core/src/ffi/shipped_library.hpp"
#include "vesk-core/src/knowledge/Embedder.hpp"
#include "vesk-core/src/knowledge/embedding/CachedSnapshot.hpp"
#include "vesk-core/src/knowledge/embedding/RuntimeEntry.hpp"

namespace vesk_core::knowledge {
namespace {

std::expected<const embedding::RuntimeEntry*, std::string> load_runtime() {
  auto handle = ffi::open_shipped_library("libvesk_text_embedding.so");
  if (!handle) return std::unexpected("embedding runtime " + handle.error());
  auto entry = reinterpret_cast<embedding::RuntimeEntryFunction>(dlsym(*handle, embedding::kRuntimeEntrySymbol));
  if (entry == nullptr) {
    return std::unexpected(std::string(embedding::kRuntimeEntrySymbol) + " not found in libvesk_text_embedding.so");
  }
  return entry();
}

// Loads the runtime once per process and makes the model through the factory `pick`
// chooses from it.
EmbeddingModelFactory through_runtime(
    EmbeddingModelFactory (*embedding::RuntimeEntry::*pick)(const embedding::ModelInfo&)) {
  return [pick](const std::string& cache_dir) -> std::expected<std::unique_ptr<EmbeddingModel>, std::string> {
    static const auto runtime = load_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    return ((*runtime)->*pick)(embedding::bge_small_en_v15())(cache_dir);
  };
}

}  // namespace

EmbeddingModelFactory default_embedding_model_factory() {
  return through_runtime(&embedding::RuntimeEntry::fetching_factory);
}

EmbeddingModelFactory cached_embedding_model_factory() {
  return [load = through_runtime(&embedding::RuntimeEntry::cached_factory)](
             const std::string& cache_dir) -> std::expected<std::unique_ptr<EmbeddingModel>, std::string> {
    // Without a whole cached snapshot there is nothing to load: the search runs on keywords,
    // and the runtime is not loaded for it.
    if (auto snapshot = embedding::find_cached_snapshot(cache_dir, embedding::bge_small_en_v15()); !snapshot) {
      return std::unexpected(snapshot.error());
    }
    return load(cache_dir);
  };
}

}  // namespace vesk_core::knowledge
