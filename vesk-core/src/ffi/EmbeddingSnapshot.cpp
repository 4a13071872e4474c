#include "vesk-core/src/ffi/EmbeddingSnapshot.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "vesk-core/src/db/BlobReader.hpp"
#include "vesk-core/src/db/sqlite_vec.hpp"
#include "vesk-core/src/knowledge/Embedder.hpp"

namespace vesk_core::ffi {

namespace {

// Larger k is an error of the vector table's, left for its statement to report.
constexpr int64_t kMaxK = 4096;
// Storage chunks copied into memory per search, at most (1.5 MB each at 384 dimensions
// and 1,024 slots): a large table's copy fills over several searches, so that no
// search pays for all of it.
constexpr size_t kCopyBudget = 10;

}  // namespace

// One storage chunk of the vector table as its chunks table lists it: `size` slots and
// a validity bitmap (bit i of byte i/8, lowest bit first).
struct EmbeddingSnapshot::StoredChunk {
  int64_t id = 0;
  int64_t size = 0;
  std::vector<std::byte> validity;
};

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

VeskResult<bool> EmbeddingSnapshot::layout_known(db::Db& db) {
  if (!layout_known_) {
    // The copy reads sqlite-vec's storage tables directly, a layout private to the
    // version it was written against; any other version answers through its statement.
    auto known = db::vec_storage_known(db);
    if (!known) return known;
    layout_known_ = *known;
  }
  return *layout_known_;
}

namespace {

// The vectors of storage chunks, read straight from the chunk's blob.
class ChunkBlobs : public knowledge::RowSource {
 public:
  ChunkBlobs(db::Db& db, size_t dimensions, size_t slots) : db_(db), dimensions_(dimensions), slots_(slots) {}

  // How many chunks' vectors were read.
  size_t chunks_read() const { return chunks_read_; }

  bool read(int64_t key, size_t first_slot, std::span<float> rows) override {
    if (!blob_ || key_ != key) {
      key_ = key;
      ++chunks_read_;
      if (blob_) {
        if (!blob_->reopen(key)) blob_.reset();
      }
      if (!blob_) {
        auto opened = db::BlobReader::open(db_, "chunk_embeddings_vector_chunks00", "vectors", key);
        if (!opened) return false;
        blob_.emplace(std::move(*opened));
      }
      if (blob_->size() != slots_ * dimensions_ * sizeof(float)) return false;
    }
    return blob_->read(std::as_writable_bytes(rows), first_slot * dimensions_ * sizeof(float)).has_value();
  }

 private:
  db::Db& db_;
  size_t dimensions_, slots_;
  std::optional<db::BlobReader> blob_;
  int64_t key_ = 0;
  size_t chunks_read_ = 0;
};

}  // namespace

VeskResult<bool> EmbeddingSnapshot::update(db::Db& db) {
  auto known = layout_known(db);
  if (!known || !*known) return known;
  // The bitmaps alone first: they sit in the rows themselves, while each chunk's row
  // ids take overflow pages, and are read only for the chunks read again.
  auto listed = db.prepare("SELECT chunk_id, size, validity FROM chunk_embeddings_chunks ORDER BY chunk_id");
  auto rowids_of = db.prepare("SELECT rowids FROM chunk_embeddings_chunks WHERE chunk_id = ?1");
  if (!listed || !rowids_of) return false;  // not the storage this code knows
  std::vector<StoredChunk> chunks;
  bool faithful = true;
  auto read = listed->for_each_row([&](const db::Statement& row) {
    StoredChunk chunk{row.column_int64(0), row.column_int64(1), {}};
    const auto validity = row.column_blob(2);
    if (chunk.size <= 0 || chunk.size % 8 != 0 || validity.size() != static_cast<size_t>(chunk.size / 8) ||
        (!chunks.empty() && chunk.size != chunks.front().size)) {
      faithful = false;
      return;
    }
    chunk.validity.assign(validity.begin(), validity.end());
    chunks.push_back(std::move(chunk));
  });
  if (!read) return std::unexpected(read.error());
  if (!faithful || chunks.empty()) return false;

  // The vectors' width, from the first chunk's blob.
  const auto slots = static_cast<size_t>(chunks.front().size);
  size_t dimensions = 0;
  {
    auto blob = db::BlobReader::open(db, "chunk_embeddings_vector_chunks00", "vectors", chunks.front().id);
    if (!blob) return std::unexpected(blob.error());
    if (blob->size() == 0 || blob->size() % (slots * sizeof(float)) != 0) return false;
    dimensions = blob->size() / (slots * sizeof(float));
  }

  // The whole table is read again when its shape changed, or when the chunk that was
  // the newest is gone (an older one may then have taken new vectors).
  std::optional<int64_t> newest;
  if (vectors_ && vectors_->groups() > 0) newest = vectors_->key(vectors_->groups() - 1);
  const auto present = [&](int64_t id) { return std::ranges::binary_search(chunks, id, {}, &StoredChunk::id); };
  if (vectors_ &&
      (vectors_->dimensions() != dimensions || vectors_->slots() != slots || (newest && !present(*newest)))) {
    vectors_.reset();
    newest.reset();
  }
  if (!vectors_) vectors_.emplace(dimensions, slots);

  // Both lists are in chunk id order: walk them side by side. A chunk older than the
  // newest changes its row ids only with its bitmap (a freed slot is taken again only
  // in the newest chunk), so an unchanged bitmap there means an unchanged chunk.
  size_t group = 0;
  std::vector<int64_t> rowids(slots);
  for (const StoredChunk& chunk : chunks) {
    while (group < vectors_->groups() && vectors_->key(group) < chunk.id) vectors_->remove_group(group);
    const bool kept = group < vectors_->groups() && vectors_->key(group) == chunk.id;
    if (!kept) vectors_->insert_group(group, chunk.id);
    const bool was_newest = newest.has_value() && *newest == chunk.id;
    if (!kept || was_newest || !std::ranges::equal(vectors_->validity(group), chunk.validity)) {
      rowids_of->reset();
      if (auto bound = rowids_of->bind_all(chunk.id); !bound) return std::unexpected(bound.error());
      auto row = rowids_of->step();
      if (!row) return std::unexpected(row.error());
      const auto bytes = *row ? rowids_of->column_blob(0) : std::span<const std::byte>();
      if (bytes.size() != slots * sizeof(int64_t)) return false;
      std::memcpy(rowids.data(), bytes.data(), bytes.size());
      vectors_->set_slots(group, chunk.validity, rowids);
    }
    ++group;
  }
  while (group < vectors_->groups()) vectors_->remove_group(group);
  return true;
}

bool EmbeddingSnapshot::refresh(db::Db& db) {
  // A copy that cannot be checked or read is no copy: the statement answers, and the
  // next search tries again.
  auto stamp = db.change_stamp();
  if (!stamp || stamp_ != *stamp) {
    stamp_.reset();
    if (!stamp) {
      vectors_.reset();
      return false;
    }
    auto updated = update(db);
    if (!updated || !*updated) vectors_.reset();
    if (updated) stamp_ = *stamp;  // without a copy: nothing to copy faithfully until the next change
  }
  return vectors_.has_value();
}

std::optional<std::vector<int64_t>> EmbeddingSnapshot::nearest_from_copy(db::Db& db, std::span<const float> query,
                                                                         int64_t k) {
  if (!refresh(db) || k <= 0 || k > kMaxK || query.size() != vectors_->dimensions()) return std::nullopt;
  ChunkBlobs source(db, vectors_->dimensions(), vectors_->slots());
  auto ids = vectors_->nearest(query, static_cast<size_t>(k), source, kCopyBudget);
  chunks_read_last_ = source.chunks_read();
  return ids;
}

VeskResult<bool> EmbeddingSnapshot::prefetch(db::Db& db, size_t budget) {
  // In one transaction, like a search: the update and the copied vectors agree.
  return db.transaction([&]() -> VeskResult<bool> {
    try {
      if (!refresh(db)) return true;
      ChunkBlobs source(db, vectors_->dimensions(), vectors_->slots());
      // A chunk that cannot be read now is left to the searches, which fall back on the
      // statement: nothing more to prepare.
      if (!vectors_->copy_groups(source, budget)) return true;
      return vectors_->copied_groups() == vectors_->groups();
    } catch (const std::bad_alloc&) {
      vectors_.reset();
      stamp_.reset();
      return true;
    }
  });
}

VeskResult<std::vector<int64_t>> EmbeddingSnapshot::nearest(db::Db& db, std::span<const float> query, int64_t k) {
  chunks_read_last_ = 0;
  // The update and the scan read one snapshot of the table.
  auto answered = db.transaction([&]() -> VeskResult<std::optional<std::vector<int64_t>>> {
    try {
      return nearest_from_copy(db, query, k);
    } catch (const std::bad_alloc&) {
      vectors_.reset();
      stamp_.reset();
      return std::nullopt;
    }
  });
  if (answered && *answered) return std::move(**answered);
  return nearest_by_statement(db, query, k);
}

}  // namespace vesk_core::ffi
