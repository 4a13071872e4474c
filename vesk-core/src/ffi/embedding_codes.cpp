// The writer's side of the embedding codes: made from the storage chunks' vectors.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "vesk-core/src/db/BlobReader.hpp"
#include "vesk-core/src/db/sqlite_vec.hpp"
#include "vesk-core/src/ffi/EmbeddingCodes.hpp"
#include "vesk-core/src/knowledge/EmbeddingCodes.hpp"

namespace vesk_core::ffi {

namespace {

// Vectors read from a chunk's blob at a time.
constexpr size_t kRowsPerRead = 64;

struct UncodedChunk {
  int64_t id = 0;
  size_t slots = 0;
  std::vector<std::byte> validity, rowids;
};

bool valid(const std::vector<std::byte>& validity, size_t slot) {
  return (std::to_integer<unsigned>(validity[slot / 8]) >> (slot % 8) & 1u) != 0;
}

}  // namespace

VeskResult<void> write_embedding_codes(db::Db& db) {
  // Another sqlite-vec lays its storage out otherwise: nothing to code, and the
  // searches read what they need.
  auto known = db::vec_storage_known(db);
  if (!known) return std::unexpected(known.error());
  if (!*known) return {};

  // The newest chunk takes the vectors written next, each of which would delete its
  // codes again: it stays without codes (searches read its vectors) until a newer one
  // takes over.
  auto uncoded = db.prepare(std::string("SELECT c.chunk_id, c.size, c.validity, c.rowids FROM chunk_embeddings_chunks c"
                                        " WHERE c.chunk_id < (SELECT max(chunk_id) FROM chunk_embeddings_chunks)"
                                        " AND NOT EXISTS (SELECT 1 FROM ") +
                            kCodesTable + " k WHERE k.chunk_id = c.chunk_id) ORDER BY c.chunk_id");
  if (!uncoded) return std::unexpected(uncoded.error());
  std::vector<UncodedChunk> chunks;
  auto listed = uncoded->for_each_row([&](const db::Statement& row) {
    const auto validity = row.column_blob(2);
    const auto rowids = row.column_blob(3);
    chunks.push_back({row.column_int64(0),
                      static_cast<size_t>(std::max<int64_t>(row.column_int64(1), 0)),
                      {validity.begin(), validity.end()},
                      {rowids.begin(), rowids.end()}});
  });
  if (!listed) return std::unexpected(listed.error());
  if (chunks.empty()) return {};

  auto insert = db.prepare(std::string("INSERT INTO ") + kCodesTable +
                           " (chunk_id, validity, rowids, codes) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return std::unexpected(insert.error());
  std::vector<float> rows;
  std::vector<std::byte> codes;
  for (const UncodedChunk& chunk : chunks) {
    // A chunk that does not add up is left without codes: searches read its vectors.
    if (chunk.slots == 0 || chunk.validity.size() != (chunk.slots + 7) / 8 ||
        chunk.rowids.size() != chunk.slots * sizeof(int64_t))
      continue;
    auto blob = db::BlobReader::open(db, "chunk_embeddings_vector_chunks00", "vectors", chunk.id);
    if (!blob) return std::unexpected(blob.error());
    if (blob->size() == 0 || blob->size() % (chunk.slots * sizeof(float)) != 0) continue;
    const size_t dimensions = blob->size() / (chunk.slots * sizeof(float));
    const size_t code_size = knowledge::embedding_code_size(dimensions);
    codes.assign(chunk.slots * code_size, std::byte{0});
    rows.resize(kRowsPerRead * dimensions);
    for (size_t first = 0; first < chunk.slots; first += kRowsPerRead) {
      const size_t count = std::min(kRowsPerRead, chunk.slots - first);
      if (auto read = blob->read(std::as_writable_bytes(std::span(rows).first(count * dimensions)),
                                 first * dimensions * sizeof(float));
          !read)
        return std::unexpected(read.error());
      for (size_t i = 0; i < count; ++i) {
        if (!valid(chunk.validity, first + i)) continue;
        knowledge::encode_embedding(std::span(rows).subspan(i * dimensions, dimensions),
                                    std::span(codes).subspan((first + i) * code_size, code_size));
      }
    }
    insert->reset();
    for (auto bound : {insert->bind(1, chunk.id), insert->bind_blob(2, chunk.validity),
                       insert->bind_blob(3, chunk.rowids), insert->bind_blob(4, codes)}) {
      if (!bound) return std::unexpected(bound.error());
    }
    if (auto ran = insert->execute(); !ran) return std::unexpected(ran.error());
  }
  return {};
}

}  // namespace vesk_core::ffi
