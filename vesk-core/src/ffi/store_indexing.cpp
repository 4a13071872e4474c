// index_pending: chunking under the connection lock, embedding without it, batch by
// batch.
#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <span>

#include "vesk-core/src/db/sqlite_vec.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/ffi/chunk_embedding_writes.hpp"
#include "vesk-core/src/knowledge/chunking.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::ffi {

namespace {

constexpr const char* kModelId = "bge-small-en-v1.5";
// Chunks embedded and stored together.
constexpr size_t kEmbeddingBatch = 256;

constexpr const char* kSegmentColumns =
    "SELECT seg.id, seg.speaker_id, sp.display_name, seg.text FROM segments seg"
    " LEFT JOIN speakers sp ON sp.id = seg.speaker_id";

VeskResult<std::vector<knowledge::SegmentRow>> read_segment_rows(db::Statement& statement) {
  std::vector<knowledge::SegmentRow> rows;
  auto stepped = statement.for_each_row([&](const db::Statement& row) {
    rows.push_back(knowledge::SegmentRow{row.column_int64(0), row.column_optional_int64(1), row.column_optional_text(2),
                                         row.column_text(3)});
  });
  if (!stepped) return std::unexpected(stepped.error());
  return rows;
}

struct EmbeddingJob {
  int64_t chunk_id = 0;
  int64_t session_id = 0;
  int64_t project_id = 0;
  std::string text;
};

// Row ids in ascending order, from a statement that returns them in any order.
VeskResult<std::vector<int64_t>> sorted_ids(db::Db& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto ids = statement->first_column_int64s();
  if (ids) std::ranges::sort(*ids);
  return ids;
}

// The row ids of the vector table. The storage read here keeps them in a table of its
// own, read in a moment; other versions answer through the vector table.
VeskResult<std::vector<int64_t>> vector_rowids(db::Db& db) {
  auto known = db::vec_storage_known(db);
  if (!known) return std::unexpected(known.error());
  return sorted_ids(db, *known ? "SELECT rowid FROM chunk_embeddings_rowids" : "SELECT rowid FROM chunk_embeddings");
}

// Chunks without a vector and vectors without a chunk, found in one pass over both
// sorted id lists (a query per chunk would cost more than the chunks themselves).
struct Unmatched {
  std::vector<int64_t> chunks_without_vector;
  std::vector<int64_t> orphan_vectors;
  std::vector<int64_t> vector_ids;  // ascending
};

VeskResult<Unmatched> unmatched_ids(db::Db& db) {
  // The session index holds every chunk id in a few pages; the table itself holds the texts.
  auto chunks = sorted_ids(db, "SELECT id FROM chunks INDEXED BY idx_chunks_session");
  if (!chunks) return std::unexpected(chunks.error());
  auto vectors = vector_rowids(db);
  if (!vectors) return std::unexpected(vectors.error());
  Unmatched unmatched;
  std::ranges::set_difference(*chunks, *vectors, std::back_inserter(unmatched.chunks_without_vector));
  std::ranges::set_difference(*vectors, *chunks, std::back_inserter(unmatched.orphan_vectors));
  unmatched.vector_ids = std::move(*vectors);
  return unmatched;
}

// Sessions chunked in one transaction: the writer's lock is held for one step at a
// time, and a dictation being stored (or a batch of kept ones) goes before the next, so
// that it waits for one step at most whatever the number of sessions to chunk.
constexpr int64_t kChunkingStep = 500;

struct Unembedded {
  std::vector<int64_t> chunks;  // ascending
  int64_t highest_vector = 0;   // the highest row id of a vector, 0 for none
};

// Removes the vectors without a chunk and gives the chunks without a vector. Orphan
// vectors go first: a new chunk may take the id of a deleted one, and must not inherit
// its vector.
VeskResult<Unembedded> remove_orphan_vectors(db::Db& db) {
  auto unmatched = unmatched_ids(db);
  if (!unmatched) return std::unexpected(unmatched.error());
  auto remove = db.prepare("DELETE FROM chunk_embeddings WHERE rowid = ?1");
  if (!remove) return std::unexpected(remove.error());
  for (const int64_t orphan : unmatched->orphan_vectors) {
    remove->reset();
    if (auto bound = remove->bind_all(orphan); !bound) return std::unexpected(bound.error());
    if (auto ran = remove->execute(); !ran) return std::unexpected(ran.error());
  }
  Unembedded unembedded{std::move(unmatched->chunks_without_vector), 0};
  if (!unmatched->vector_ids.empty()) unembedded.highest_vector = unmatched->vector_ids.back();
  return unembedded;
}

// Cuts up to kChunkingStep sessions after `after` (in id order) that have segments and
// no chunks, adding the ids of their chunks to `pending` and their own to `touched`.
// A new chunk whose id is not above `highest_vector` may take the id of a chunk deleted
// since the orphan vectors were removed: a vector left of it goes. The last session cut,
// or nothing when none was left.
VeskResult<std::optional<int64_t>> chunk_sessions_after(db::Db& db, int64_t after, int64_t highest_vector,
                                                        std::vector<int64_t>& pending, std::set<int64_t>& touched) {
  auto sessions = db.prepare(
      "SELECT s.id FROM sessions s WHERE s.id > ?1"
      " AND EXISTS (SELECT 1 FROM segments WHERE session_id = s.id)"
      " AND NOT EXISTS (SELECT 1 FROM chunks WHERE session_id = s.id) ORDER BY s.id LIMIT ?2");
  if (!sessions) return std::unexpected(sessions.error());
  if (auto bound = sessions->bind_all(after, kChunkingStep); !bound) return std::unexpected(bound.error());
  auto session_ids = sessions->first_column_int64s();
  if (!session_ids) return std::unexpected(session_ids.error());
  if (session_ids->empty()) return std::optional<int64_t>();

  auto segments =
      db.prepare(std::string(kSegmentColumns) + " WHERE seg.session_id = ?1 ORDER BY seg.t_start_ms, seg.id");
  if (!segments) return std::unexpected(segments.error());
  auto insert = db.prepare(
      "INSERT INTO chunks (session_id, seg_start_id, seg_end_id, text, token_count, pos)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert) return std::unexpected(insert.error());

  for (const int64_t session_id : *session_ids) {
    segments->reset();
    if (auto bound = segments->bind_all(session_id); !bound) return std::unexpected(bound.error());
    auto rows = read_segment_rows(*segments);
    if (!rows) return std::unexpected(rows.error());
    const auto chunks = knowledge::chunk_segments(*rows);
    for (size_t pos = 0; pos < chunks.size(); ++pos) {
      const auto& chunk = chunks[pos];
      insert->reset();
      auto bound = insert->bind_all(session_id, chunk.seg_start_id, chunk.seg_end_id, chunk.text,
                                    static_cast<int64_t>(knowledge::code_point_count(chunk.text) / 4),
                                    static_cast<int64_t>(pos));
      if (!bound) return std::unexpected(bound.error());
      if (auto ran = insert->execute(); !ran) return std::unexpected(ran.error());
      const int64_t chunk_id = db.last_insert_rowid();
      if (chunk_id <= highest_vector) {
        if (auto removed = db.execute("DELETE FROM chunk_embeddings WHERE rowid = ?1", chunk_id); !removed)
          return std::unexpected(removed.error());
      }
      pending.push_back(chunk_id);
    }
    touched.insert(session_id);
  }
  return std::optional<int64_t>(session_ids->back());
}

// The embedding jobs of the given chunks (ascending ids); chunks gone meanwhile are
// left out. One statement per chunk reads its session and its segments together.
VeskResult<std::vector<EmbeddingJob>> collect_embedding_jobs(db::Db& db, std::span<const int64_t> chunk_ids) {
  auto chunk = db.prepare(
      "SELECT c.session_id, coalesce(s.project_id, 0), seg.id, seg.speaker_id, sp.display_name, seg.text"
      " FROM chunks c JOIN sessions s ON s.id = c.session_id"
      " LEFT JOIN segments seg ON seg.session_id = c.session_id AND seg.id BETWEEN c.seg_start_id AND c.seg_end_id"
      " LEFT JOIN speakers sp ON sp.id = seg.speaker_id"
      " WHERE c.id = ?1 ORDER BY seg.t_start_ms, seg.id");
  if (!chunk) return std::unexpected(chunk.error());
  std::vector<EmbeddingJob> jobs;
  jobs.reserve(chunk_ids.size());
  std::vector<knowledge::SegmentRow> rows;
  for (const int64_t id : chunk_ids) {
    chunk->reset();
    if (auto bound = chunk->bind_all(id); !bound) return std::unexpected(bound.error());
    std::optional<EmbeddingJob> job;
    rows.clear();
    auto stepped = chunk->for_each_row([&](const db::Statement& row) {
      if (!job) job = EmbeddingJob{id, row.column_int64(0), row.column_int64(1), {}};
      if (auto segment = row.column_optional_int64(2))
        rows.push_back({*segment, row.column_optional_int64(3), row.column_optional_text(4), row.column_text(5)});
    });
    if (!stepped) return std::unexpected(stepped.error());
    if (!job) continue;
    job->text = knowledge::render_chunk_text(rows);
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

}  // namespace

VeskResult<uint32_t> VeskStore::index_pending(const std::string& model_cache_dir) {
  // A pass during which another program put another file at the store's path starts again
  // on that file: the ids it read are the other file's.
  for (int pass = 1;; ++pass) {
    auto indexed = index_pass(model_cache_dir);
    if (!indexed) return std::unexpected(indexed.error());
    if (*indexed || pass == kRunsAcrossChanges) return indexed->value_or(0);
  }
}

VeskResult<std::optional<uint32_t>> VeskStore::index_pass(const std::string& model_cache_dir) {
  // Each step, on the file it found at the store's path, goes on only while that is the
  // file of the pass's first step.
  uint64_t generation = 0;
  bool replaced = false;
  const auto same_file = [&] { return !(replaced = replaced || file_generation_ != generation); };
  auto unembedded = with_writer([&](db::Db& db) {
    generation = file_generation_;
    return db.transaction([&] { return remove_orphan_vectors(db); });
  });
  if (!unembedded) return std::unexpected(unembedded.error());
  std::vector<int64_t> pending = std::move(unembedded->chunks);
  // Every session that has segments and no chunks is cut, step by step.
  std::set<int64_t> touched;
  for (std::optional<int64_t> after = 0; after;) {
    auto step = with_writer_after_waiting_calls([&](db::Db& db) -> VeskResult<std::optional<int64_t>> {
      if (!same_file()) return std::optional<int64_t>();
      return db.transaction(
          [&] { return chunk_sessions_after(db, *after, unembedded->highest_vector, pending, touched); });
    });
    if (!step) return std::unexpected(step.error());
    after = *step;
  }
  if (replaced) return std::optional<uint32_t>();
  std::ranges::sort(pending);

  // The chunks are embedded and stored batch by batch, so that memory holds one batch
  // of texts and vectors whatever the backlog, and what is stored stays stored when a
  // later batch fails.
  for (size_t first = 0; first < pending.size(); first += kEmbeddingBatch) {
    const auto batch = std::span(pending).subspan(first, std::min(kEmbeddingBatch, pending.size() - first));
    // One read transaction for the batch rather than one per statement.
    auto jobs = with_db([&](db::Db& db) -> VeskResult<std::vector<EmbeddingJob>> {
      if (!same_file()) return std::vector<EmbeddingJob>();
      return db.transaction([&] { return collect_embedding_jobs(db, batch); });
    });
    if (!jobs) return std::unexpected(jobs.error());
    if (replaced) return std::optional<uint32_t>();
    if (jobs->empty()) continue;

    std::vector<std::string> texts;
    texts.reserve(jobs->size());
    for (auto& job : *jobs) texts.push_back(std::move(job.text));  // not needed once embedded
    auto vectors = embedder_.embed(model_cache_dir, std::move(texts));
    if (!vectors) return std::unexpected(vectors.error());
    if (vectors->size() != jobs->size())
      return fail("embedder returned " + std::to_string(vectors->size()) + " vectors for " +
                  std::to_string(jobs->size()) + " chunks");

    std::vector<ChunkEmbedding> rows;
    rows.reserve(jobs->size());
    for (size_t i = 0; i < jobs->size(); ++i) {
      const auto& job = (*jobs)[i];
      rows.push_back({job.chunk_id, job.session_id, job.project_id, (*vectors)[i]});
    }
    // The vectors are of the chunks the batch read: never stored in another file.
    auto stored = with_writer([&](db::Db& db) -> VeskResult<void> {
      if (!same_file()) return {};
      return db.transaction([&] { return store_chunk_embeddings(db, kModelId, rows); });
    });
    if (!stored) return std::unexpected(stored.error());
    if (replaced) return std::optional<uint32_t>();
    for (const auto& job : *jobs) touched.insert(job.session_id);
  }
  return std::optional<uint32_t>(static_cast<uint32_t>(touched.size()));
}

}  // namespace vesk_core::ffi
