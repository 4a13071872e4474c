#pragma once
// The store's nearest-neighbour search over `chunk_embeddings`, without sqlite-vec's
// per-query scan of the stored chunks (which copies every vector blob and computes
// distances one float at a time).
//
// It mirrors the vector table's storage chunks (`knowledge::PackedEmbeddings`): a
// search reads the chunks it holds no copy of straight from their blobs, and keeps a
// few of them in memory each time, so that the first search costs about one scan of the
// table and later ones scan the copy. Whenever the database may have changed (another
// connection's commit moves `PRAGMA data_version`, this connection's own writes its
// change count), the chunks' validity bitmaps and row-id lists are read again, which
// is cheap, and only chunks that are new, whose bitmap or row ids differ, or that were
// the newest chunk are read again from the table. sqlite-vec writes a vector only into
// a free slot of its newest chunk, so a vector deleted and written again into the very
// same slot (same bitmap, same row id) can only be in a chunk that was the newest
// before, and that one is always read again; should the newest chunk have gone
// altogether, an older one may take new vectors, and the whole table is read again.
// Rewriting a stored vector in place (an UPDATE, which the store never issues) in an
// older chunk would go unseen. The bitmaps and the vectors are read in one transaction.
//
// Results are the ids, order and ties of
//   SELECT rowid FROM chunk_embeddings WHERE embedding MATCH ?1 AND k = ?2 ORDER BY distance
// which is also what runs whenever the copy cannot answer (another sqlite-vec, storage
// that does not add up, non-finite values, a query of another size, no memory).
//
// Not thread-safe: the store uses it under its connection lock.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/src/ffi/VeskError.hpp"
#include "vesk-core/src/knowledge/PackedEmbeddings.hpp"

namespace vesk_core::ffi {

class EmbeddingSnapshot {
 public:
  // Row ids of the `k` nearest stored embeddings to `query`, nearest first.
  VeskResult<std::vector<int64_t>> nearest(db::Db& db, std::span<const float> query, int64_t k);

  // Brings the copy in line with the table and copies up to `budget` more of its storage
  // chunks, so that later searches scan memory only: true once the copy is whole, or
  // when the table cannot be copied (the statement answers then, with nothing to load).
  VeskResult<bool> prefetch(db::Db& db, size_t budget);

  // How many vectors the copy holds; nothing while there is no copy (not loaded
  // yet, or the statement answers).
  std::optional<size_t> cached_vectors() const {
    return vectors_ ? std::optional<size_t>(vectors_->size()) : std::nullopt;
  }
  // How many storage chunks' vectors the last search read from the table.
  size_t chunks_read_last() const { return chunks_read_last_; }

  // The vector table's own statement, used when the copy cannot answer.
  static VeskResult<std::vector<int64_t>> nearest_by_statement(db::Db& db, std::span<const float> query, int64_t k);

 private:
  struct StoredChunk;
  // Brings the copy in line with the table; false when the storage cannot be copied
  // faithfully, and then there is no copy.
  VeskResult<bool> update(db::Db& db);
  // Updates the copy when the database changed since; false when there is no copy.
  bool refresh(db::Db& db);
  // The answer of the copy, brought up to date first; nothing when it cannot answer.
  std::optional<std::vector<int64_t>> nearest_from_copy(db::Db& db, std::span<const float> query, int64_t k);
  VeskResult<bool> layout_known(db::Db& db);

  std::optional<bool> layout_known_;      // whether sqlite-vec is the version read here
  std::optional<db::ChangeStamp> stamp_;  // of the last update
  std::optional<knowledge::PackedEmbeddings> vectors_;
  size_t chunks_read_last_ = 0;
};

}  // namespace vesk_core::ffi
