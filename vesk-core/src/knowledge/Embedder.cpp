/*
 * Turns texts into vectors with a single model and packs vectors into bytes. A query gets its
 * instruction put in front and then takes the same path as other texts, through the lock that
 * holds the model, so calls take turns. Packing uses none of that state.
 */
#include "vesk-core/src/knowledge/Embedder.hpp"

#include <cstring>

namespace vesk_core::knowledge {

Embedder::Embedder(EmbeddingModelFactory factory)
    : factory_(std::move(factory)), slot_(nullptr, "embedder lock poisoned") {}

ffi::VeskResult<std::vector<std::vector<float>>> Embedder::embed(const std::string& cache_dir,
                                                                 std::vector<std::string> texts) {
  return slot_.with([&](std::unique_ptr<EmbeddingModel>& model) -> ffi::VeskResult<std::vector<std::vector<float>>> {
    // A failed creation leaves the slot empty, so the next call tries again.
    if (!model) {
      // Calling an empty std::function would throw.
      auto created = factory_ ? factory_(cache_dir) : std::unexpected(std::string("no embedding runtime"));
      if (!created) return ffi::fail("embedding model unavailable: " + created.error());
      model = std::move(*created);
    }
    auto vectors = model->embed(texts);
    if (!vectors) return ffi::fail("embedding failed: " + vectors.error());
    return std::move(*vectors);
  });
}

ffi::VeskResult<std::vector<float>> Embedder::embed_query(const std::string& cache_dir, std::string_view query) {
  auto vectors = embed(cache_dir, {std::string(kQueryInstruction) + std::string(query)});
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->empty()) return ffi::fail("embedder returned no vector");
  return std::move(vectors->back());
}

std::vector<std::byte> embedding_to_blob(std::span<const float> vector) {
  std::vector<std::byte> blob(vector.size() * sizeof(float));
  for (size_t i = 0; i < vector.size(); ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, &vector[i], sizeof bits);
    // Shifts give the same bytes on any host: 1.0f, bits 0x3F800000, becomes 00 00 80 3F.
    for (size_t b = 0; b < 4; ++b) blob[i * 4 + b] = static_cast<std::byte>((bits >> (8 * b)) & 0xFF);
  }
  return blob;
}

}  // namespace vesk_core::knowledge
