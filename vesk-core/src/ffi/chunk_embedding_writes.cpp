#include "vesk-core/src/ffi/chunk_embedding_writes.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "vesk-core/src/db/sqlite_vec.hpp"
#include "vesk-core/src/knowledge/Embedder.hpp"

namespace vesk_core::ffi {

namespace {

// sqlite-vec's own statements, row by row.
class VectorTableStatements {
 public:
  static VeskResult<VectorTableStatements> prepare(const db::Db& db) {
    auto insert = db.prepare(
        "INSERT INTO chunk_embeddings (rowid, embedding, model_id, session_id, project_id)"
        " VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert) return std::unexpected(insert.error());
    auto remove = db.prepare("DELETE FROM chunk_embeddings WHERE rowid = ?1");
    if (!remove) return std::unexpected(remove.error());
    return VectorTableStatements(std::move(*insert), std::move(*remove));
  }

  VeskResult<void> insert(std::string_view model_id, const ChunkEmbedding& row) {
    insert_.reset();
    const auto blob = knowledge::embedding_to_blob(row.embedding);
    for (auto bound : {insert_.bind(1, row.chunk_id), insert_.bind_blob(2, blob), insert_.bind(3, model_id),
                       insert_.bind(4, row.session_id), insert_.bind(5, row.project_id)}) {
      if (!bound) return std::unexpected(bound.error());
    }
    auto ran = insert_.execute();
    if (!ran) return std::unexpected(ran.error());
    return {};
  }

  VeskResult<void> remove(int64_t chunk_id) {
    remove_.reset();
    if (auto bound = remove_.bind_all(chunk_id); !bound) return std::unexpected(bound.error());
    auto ran = remove_.execute();
    if (!ran) return std::unexpected(ran.error());
    return {};
  }

  // vec0 has no INSERT OR REPLACE: a vector stored under the id meanwhile (by another
  // indexing call) makes the insert fail, and is replaced.
  VeskResult<void> insert_or_replace(std::string_view model_id, const ChunkEmbedding& row) {
    if (insert(model_id, row)) return {};
    if (auto removed = remove(row.chunk_id); !removed) return removed;
    return insert(model_id, row);
  }

 private:
  VectorTableStatements(db::Statement insert, db::Statement remove)
      : insert_(std::move(insert)), remove_(std::move(remove)) {}
  db::Statement insert_, remove_;
};

struct BlobCloser {
  void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
};
using WritableBlob = std::unique_ptr<sqlite3_blob, BlobCloser>;

// The newest storage chunk as its row in the chunks table holds it: `size` slots, a
// validity bitmap (bit i of byte i/8, lowest bit first) and a row id per slot.
struct StorageChunk {
  int64_t id = 0;
  size_t size = 0;
  std::vector<std::byte> validity;
  std::vector<int64_t> rowids;

  bool taken(size_t slot) const { return (std::to_integer<unsigned>(validity[slot / 8]) >> (slot % 8) & 1U) != 0; }
  void take(size_t slot, int64_t rowid) {
    validity[slot / 8] |= static_cast<std::byte>(1U << (slot % 8));
    rowids[slot] = rowid;
  }
};

// Writes `rows` into sqlite-vec's storage tables, falling back to its statements for a
// row that needs a new storage chunk and for everything once the storage does not add up.
class StorageWriter {
 public:
  StorageWriter(db::Db& db, std::string_view model_id, VectorTableStatements& vec0)
      : db_(db), model_id_(model_id), vec0_(vec0) {}

  VeskResult<void> write(std::span<const ChunkEmbedding> rows) {
    // Ids stored already are removed through sqlite-vec first: its DELETE frees their
    // slots (and drops a storage chunk it leaves empty) before slots are handed out.
    auto stored = db_.prepare("SELECT 1 FROM chunk_embeddings_rowids WHERE rowid = ?1");
    if (!stored) return std::unexpected(stored.error());
    for (const auto& row : rows) {
      stored->reset();
      if (auto bound = stored->bind_all(row.chunk_id); !bound) return std::unexpected(bound.error());
      auto found = stored->step();
      if (!found) return std::unexpected(found.error());
      if (*found) {
        if (auto removed = vec0_.remove(row.chunk_id); !removed) return removed;
      }
    }

    while (!rows.empty()) {
      auto chunk = newest_chunk();
      if (!chunk) return std::unexpected(chunk.error());
      std::vector<size_t> free_slots;
      if (*chunk) {
        for (size_t slot = 0; slot < (*chunk)->size && free_slots.size() < rows.size(); ++slot) {
          if (!(*chunk)->taken(slot)) free_slots.push_back(slot);
        }
      }
      if (free_slots.empty()) {
        // No storage chunk, or the newest is full: sqlite-vec starts the next one.
        if (auto inserted = vec0_.insert(model_id_, rows.front()); !inserted) return inserted;
        rows = rows.subspan(1);
        continue;
      }
      auto filled = fill(**chunk, free_slots, rows.first(free_slots.size()));
      if (!filled) return std::unexpected(filled.error());
      if (!*filled) break;
      rows = rows.subspan(free_slots.size());
    }
    for (const auto& row : rows) {
      if (auto inserted = vec0_.insert_or_replace(model_id_, row); !inserted) return inserted;
    }
    return {};
  }

 private:
  // The storage chunk sqlite-vec writes new rows into: the one of the highest id.
  // Empty when there is none, or when its row is not the layout read here.
  VeskResult<std::optional<StorageChunk>> newest_chunk() {
    auto statement = db_.prepare(
        "SELECT chunk_id, size, validity, rowids FROM chunk_embeddings_chunks ORDER BY chunk_id DESC LIMIT 1");
    if (!statement) return std::unexpected(statement.error());
    auto found = statement->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    const int64_t size = statement->column_int64(1);
    const auto validity = statement->column_blob(2);
    const auto rowids = statement->column_blob(3);
    if (size <= 0 || size % 8 != 0 || validity.size() != static_cast<size_t>(size / 8) ||
        rowids.size() != static_cast<size_t>(size) * sizeof(int64_t))
      return std::nullopt;
    StorageChunk chunk{statement->column_int64(0), static_cast<size_t>(size),
                       std::vector<std::byte>(validity.begin(), validity.end()),
                       std::vector<int64_t>(static_cast<size_t>(size))};
    std::memcpy(chunk.rowids.data(), rowids.data(), rowids.size());
    return chunk;
  }

  // Puts rows[i] in slots[i] of `chunk`; false (nothing written) when the chunk's
  // vector blob does not hold `size` vectors of the rows' width.
  VeskResult<bool> fill(StorageChunk& chunk, std::span<const size_t> slots, std::span<const ChunkEmbedding> rows) {
    const size_t vector_bytes = rows.front().embedding.size() * sizeof(float);
    for (const auto& row : rows) {
      if (row.embedding.size() * sizeof(float) != vector_bytes) return false;
    }
    {
      sqlite3_blob* opened = nullptr;
      const int rc = sqlite3_blob_open(db_.connection(), "main", "chunk_embeddings_vector_chunks00", "vectors",
                                       chunk.id, 1, &opened);
      WritableBlob blob(opened);
      if (rc != SQLITE_OK) return false;
      if (vector_bytes == 0 || static_cast<size_t>(sqlite3_blob_bytes(blob.get())) != chunk.size * vector_bytes)
        return false;
      for (size_t i = 0; i < rows.size(); ++i) {
        const auto bytes = knowledge::embedding_to_blob(rows[i].embedding);
        if (sqlite3_blob_write(blob.get(), bytes.data(), static_cast<int>(bytes.size()),
                               static_cast<int>(slots[i] * vector_bytes)) != SQLITE_OK)
          return fail(sqlite3_errmsg(db_.connection()));
      }
    }
    auto rowid = db_.prepare(
        "INSERT INTO chunk_embeddings_rowids (rowid, id, chunk_id, chunk_offset) VALUES (?1, NULL, ?2, ?3)");
    if (!rowid) return std::unexpected(rowid.error());
    auto auxiliary = db_.prepare(
        "INSERT INTO chunk_embeddings_auxiliary (rowid, value00, value01, value02) VALUES (?1, ?2, ?3, ?4)");
    if (!auxiliary) return std::unexpected(auxiliary.error());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      chunk.take(slots[i], row.chunk_id);
      rowid->reset();
      if (auto bound = rowid->bind_all(row.chunk_id, chunk.id, static_cast<int64_t>(slots[i])); !bound)
        return std::unexpected(bound.error());
      if (auto ran = rowid->execute(); !ran) return std::unexpected(ran.error());
      auxiliary->reset();
      if (auto bound = auxiliary->bind_all(row.chunk_id, model_id_, row.session_id, row.project_id); !bound)
        return std::unexpected(bound.error());
      if (auto ran = auxiliary->execute(); !ran) return std::unexpected(ran.error());
    }
    auto update = db_.prepare("UPDATE chunk_embeddings_chunks SET validity = ?2, rowids = ?3 WHERE chunk_id = ?1");
    if (!update) return std::unexpected(update.error());
    for (auto bound : {update->bind(1, chunk.id), update->bind_blob(2, chunk.validity),
                       update->bind_blob(3, std::as_bytes(std::span(chunk.rowids)))}) {
      if (!bound) return std::unexpected(bound.error());
    }
    if (auto ran = update->execute(); !ran) return std::unexpected(ran.error());
    return true;
  }

  db::Db& db_;
  std::string_view model_id_;
  VectorTableStatements& vec0_;
};

}  // namespace

VeskResult<void> store_chunk_embeddings(db::Db& db, std::string_view model_id, std::span<const ChunkEmbedding> rows) {
  if (rows.empty()) return {};
  auto vec0 = VectorTableStatements::prepare(db);
  if (!vec0) return std::unexpected(vec0.error());
  auto known = db::vec_storage_known(db);
  if (!known) return std::unexpected(known.error());
  if (*known) return StorageWriter(db, model_id, *vec0).write(rows);
  for (const auto& row : rows) {
    if (auto inserted = vec0->insert_or_replace(model_id, row); !inserted) return inserted;
  }
  return {};
}

}  // namespace vesk_core::ffi
