#pragma once
// The store's in-memory copy of `chunk_embeddings`, for nearest-neighbour search
// without sqlite-vec's per-query scan of the stored chunks (which copies every
// vector blob and computes distances one float at a time).
//
// The copy is loaded from the vector table's own storage on first use and thrown
// away whenever the database may have changed: another connection's commit (this
// process or another) moves `PRAGMA data_version`, and this connection's own writes
// move `sqlite3_total_changes64`. Results are the ids, order and ties of
//   SELECT rowid FROM chunk_embeddings WHERE embedding MATCH ?1 AND k = ?2 ORDER BY distance
// which is also what runs whenever the copy cannot answer (unexpected storage
// layout, non-finite values, a query of another size, no memory).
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

  // How many vectors the copy holds; nothing while there is no copy (not loaded
  // yet, or the statement answers).
  std::optional<size_t> cached_vectors() const {
    return vectors_ ? std::optional<size_t>(vectors_->size()) : std::nullopt;
  }

  // The vector table's own statement, used when the copy cannot answer.
  static VeskResult<std::vector<int64_t>> nearest_by_statement(db::Db& db, std::span<const float> query, int64_t k);

 private:
  struct Version {
    int64_t data_version = 0;
    int64_t own_changes = 0;
    bool operator==(const Version&) const = default;
  };
  static VeskResult<Version> current_version(db::Db& db);
  // The copy, or nothing when the storage cannot be copied faithfully.
  static VeskResult<std::optional<knowledge::PackedEmbeddings>> load(db::Db& db);

  std::optional<Version> version_;  // of the last load attempt
  std::optional<knowledge::PackedEmbeddings> vectors_;
};

}  // namespace vesk_core::ffi
