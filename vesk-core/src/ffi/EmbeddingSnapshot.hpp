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
// The copy is kept in a side file beside the database (`knowledge::PackedEmbeddingsFile`)
// that a fresh handle maps: its groups are checked like those of a copy made before a
// change (bitmaps, and the newest chunk read again), and also by their row ids, by one
// vector of each compared with the table, and by the checksum of their blocks when
// first scanned; a group that fails any of these is read from the table. The file is
// written again after a search that holds the whole copy, once more than its newest
// group had to be read from the table (or a group of it was damaged).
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
#include <string>
#include <vector>

#include "vesk-core/src/db/BlobReader.hpp"
#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/src/ffi/VeskError.hpp"
#include "vesk-core/src/knowledge/PackedEmbeddings.hpp"

namespace vesk_core::ffi {

class EmbeddingSnapshot {
 public:
  // Row ids of the `k` nearest stored embeddings to `query`, nearest first.
  VeskResult<std::vector<int64_t>> nearest(db::Db& db, std::span<const float> query, int64_t k);

  // How many vectors the copy holds; nothing while there is no copy (not loaded
  // yet, or the statement answers).
  std::optional<size_t> cached_vectors() const {
    return vectors_ ? std::optional<size_t>(vectors_->size()) : std::nullopt;
  }
  // How many storage chunks' vectors the last search read from the table.
  size_t chunks_read_last() const { return chunks_read_last_; }
  // How many storage chunks' vectors the copy takes from the side file.
  size_t chunks_from_side_file() const { return vectors_ ? vectors_->mapped_groups() : 0; }

  // The vector table's own statement, used when the copy cannot answer.
  static VeskResult<std::vector<int64_t>> nearest_by_statement(db::Db& db, std::span<const float> query, int64_t k);

 private:
  struct StoredChunk;
  // Brings the copy in line with the table; false when the storage cannot be copied
  // faithfully, and then there is no copy.
  VeskResult<bool> update(db::Db& db);
  // The answer of the copy, brought up to date first; nothing when it cannot answer.
  std::optional<std::vector<int64_t>> nearest_from_copy(db::Db& db, std::span<const float> query, int64_t k);
  VeskResult<bool> layout_known(db::Db& db);
  // Starts the copy from the side file; false when there is none that fits.
  bool adopt_side_file(db::Db& db, size_t dimensions, size_t slots);
  // Whether the first valid vector of `group` in the copy is the table's.
  VeskResult<bool> file_vector_matches(db::Db& db, size_t group, std::optional<db::BlobReader>& blob) const;
  // The side file's path; nothing for a database without a file, or where it cannot
  // be written.
  const std::optional<std::string>& side_file_path(db::Db& db);
  void write_side_file();

  std::optional<bool> layout_known_;      // whether sqlite-vec is the version read here
  std::optional<db::ChangeStamp> stamp_;  // of the last update
  std::optional<knowledge::PackedEmbeddings> vectors_;
  size_t chunks_read_last_ = 0;
  bool side_file_checked_ = false;
  std::optional<std::string> side_file_path_;
  bool side_file_due_ = false;  // whether the copy should be written to the side file
};

}  // namespace vesk_core::ffi
