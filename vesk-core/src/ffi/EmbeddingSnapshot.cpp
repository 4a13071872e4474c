#include "vesk-core/src/ffi/EmbeddingSnapshot.hpp"

#include <bit>
#include <cstring>
#include <new>

#include "vesk-core/src/knowledge/Embedder.hpp"

namespace vesk_core::ffi {

namespace {

// The copy reads sqlite-vec's storage tables directly, a layout private to the
// version it was written against; any other version answers through its statement.
constexpr std::string_view kStorageVersion = "v0.1.9";
// Larger k is an error of the vector table's, left for its statement to report.
constexpr int64_t kMaxK = 4096;

// One storage chunk of the vector table: `size` slots, a validity bitmap (bit i of
// byte i/8, lowest bit first), the slots' row ids and their vectors. sqlite-vec
// ranks chunk by chunk in chunk_id order and keeps the earlier chunk's row on equal
// distances; inside a chunk, equal distances go to the higher slot first.
struct ChunkLayout {
  int64_t size = 0;
  std::span<const std::byte> validity, rowids, vectors;

  bool valid(int64_t slot) const {
    return (std::to_integer<unsigned>(validity[static_cast<size_t>(slot / 8)]) >> (slot % 8) & 1u) != 0;
  }
  // The vector's width when the blobs agree with each other, else 0.
  size_t dimensions() const {
    if (size <= 0 || size % 8 != 0) return 0;
    const auto slots = static_cast<size_t>(size);
    if (validity.size() != slots / 8 || rowids.size() != slots * sizeof(int64_t)) return 0;
    if (vectors.empty() || vectors.size() % (slots * sizeof(float)) != 0) return 0;
    return vectors.size() / (slots * sizeof(float));
  }
};

}  // namespace

VeskResult<std::vector<int64_t>> EmbeddingSnapshot::nearest_by_statement(db::Db& db, std::span<const float> query,
                                                                         int64_t k) {
  auto statement =
      db.prepare("SELECT rowid FROM chunk_embeddings WHERE embedding MATCH ?1 AND k = ?2 ORDER BY distance");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_blob(1, knowledge::embedding_to_blob(query)); !bound)
    return std::unexpected(bound.error());
  if (auto bound = statement->bind(2, k); !bound) return std::unexpected(bound.error());
  return statement->first_column_int64s();
}

VeskResult<EmbeddingSnapshot::Version> EmbeddingSnapshot::current_version(db::Db& db) {
  auto statement = db.prepare("PRAGMA data_version");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("PRAGMA data_version returned no row");
  return Version{statement->column_int64(0), sqlite3_total_changes64(db.connection())};
}

VeskResult<std::optional<knowledge::PackedEmbeddings>> EmbeddingSnapshot::load(db::Db& db) {
  using Unavailable = std::optional<knowledge::PackedEmbeddings>;
  // Statements that cannot be prepared mean storage this code does not know (or no
  // vector table at all): the statement path answers, or reports the error.
  {
    auto version = db.prepare("SELECT vec_version()");
    if (!version) return Unavailable{};
    if (auto row = version->step(); !row || !*row || version->column_text(0) != kStorageVersion) return Unavailable{};
  }

  return db.transaction([&]() -> VeskResult<Unavailable> {
    constexpr std::string_view kChunks =
        " FROM chunk_embeddings_chunks c LEFT JOIN chunk_embeddings_vector_chunks00 v ON v._rowid_ = c.chunk_id"
        " ORDER BY c.chunk_id";
    auto sizes = db.prepare(std::string("SELECT c.size, c.validity, length(v.vectors)").append(kChunks));
    auto chunks = db.prepare(std::string("SELECT c.size, c.validity, c.rowids, v.vectors").append(kChunks));
    if (!sizes || !chunks) return Unavailable{};

    // First the number of stored vectors and their width, to allocate once.
    size_t count = 0;
    size_t dimensions = 0;
    bool faithful = true;
    auto counted = sizes->for_each_row([&](const db::Statement& row) {
      const int64_t size = row.column_int64(0);
      const auto validity = row.column_blob(1);
      const int64_t vector_bytes = row.column_int64(2);
      if (size <= 0 || size % 8 != 0 || vector_bytes <= 0 || validity.size() != static_cast<size_t>(size / 8) ||
          vector_bytes % (size * static_cast<int64_t>(sizeof(float))) != 0) {
        faithful = false;
        return;
      }
      const auto width = static_cast<size_t>(vector_bytes / (size * static_cast<int64_t>(sizeof(float))));
      if (dimensions != 0 && width != dimensions) faithful = false;
      dimensions = width;
      for (const std::byte bits : validity)
        count += static_cast<size_t>(std::popcount(std::to_integer<unsigned>(bits)));
    });
    if (!counted) return std::unexpected(counted.error());
    if (!faithful || (count > 0 && dimensions == 0)) return Unavailable{};

    try {
      knowledge::PackedEmbeddings packed(dimensions, count);
      std::vector<float> vector(packed.dimensions());
      auto copied = chunks->for_each_row([&](const db::Statement& row) {
        const ChunkLayout chunk{row.column_int64(0), row.column_blob(1), row.column_blob(2), row.column_blob(3)};
        if (!faithful || chunk.dimensions() != packed.dimensions()) {
          faithful = false;
          return;
        }
        const size_t vector_bytes = vector.size() * sizeof(float);
        for (int64_t slot = chunk.size - 1; slot >= 0; --slot) {
          if (!chunk.valid(slot)) continue;
          if (packed.size() == count) {
            faithful = false;
            return;
          }
          const auto at = static_cast<size_t>(slot);
          int64_t rowid = 0;
          std::memcpy(&rowid, chunk.rowids.data() + at * sizeof rowid, sizeof rowid);
          std::memcpy(vector.data(), chunk.vectors.data() + at * vector_bytes, vector_bytes);
          packed.append(rowid, vector);
        }
      });
      if (!copied) return std::unexpected(copied.error());
      if (!faithful || packed.size() != count) return Unavailable{};
      return Unavailable{std::move(packed)};
    } catch (const std::bad_alloc&) {
      return Unavailable{};
    }
  });
}

VeskResult<std::vector<int64_t>> EmbeddingSnapshot::nearest(db::Db& db, std::span<const float> query, int64_t k) {
  // A copy that cannot be checked or read is no copy: the statement answers, and
  // the next search tries again.
  auto version = current_version(db);
  if (!version || version_ != *version) {
    // The old copy goes first, so two never sit in memory together.
    vectors_.reset();
    version_.reset();
    if (version) {
      if (auto loaded = load(db)) {
        version_ = *version;
        vectors_ = std::move(*loaded);
      }
    }
  }
  if (vectors_ && k > 0 && k <= kMaxK && query.size() == vectors_->dimensions()) {
    if (auto ids = vectors_->nearest(query, static_cast<size_t>(k))) return std::move(*ids);
  }
  return nearest_by_statement(db, query, k);
}

}  // namespace vesk_core::ffi
