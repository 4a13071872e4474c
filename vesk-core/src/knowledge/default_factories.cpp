// The store's two factories of BGE small English v1.5. The runtime that embeds (ONNX
// Runtime, the tokenizer, the model download) is a library of its own, loaded the first
// time a factory is called: a program that only lists and reads never loads it.
#include <dlfcn.h>

#include "vesk-core/src/ffi/shipped_library.hpp"
#include "vesk-core/src/knowledge/Embedder.hpp"
#include "vesk-core/src/knowledge/embedding/RuntimeEntry.hpp"

namespace vesk_core::knowledge {
namespace {

std::expected<const embedding::RuntimeEntry*, std::string> load_runtime() {
  auto handle = ffi::open_shipped_library("libvesk_text_embedding.so", VESK_TEXT_EMBEDDING_PATH);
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
  return through_runtime(&embedding::RuntimeEntry::cached_factory);
}

}  // namespace vesk_core::knowledge
