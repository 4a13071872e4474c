// index_pending: chunking under the connection lock, embedding without it.
#include <set>

#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/chunking.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::ffi {

namespace {

constexpr const char* kModelId = "bge-small-en-v1.5";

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

// Cuts every session that has segments and no chunks. Orphan vectors go first:
// a new chunk may take the id of a deleted one, and must not inherit its vector.
VeskResult<std::set<int64_t>> chunk_pending_sessions(db::Db& db) {
  if (auto removed = db.execute("DELETE FROM chunk_embeddings WHERE rowid NOT IN (SELECT id FROM chunks)"); !removed)
    return std::unexpected(removed.error());
  auto pending = db.prepare(
      "SELECT s.id FROM sessions s"
      " WHERE EXISTS (SELECT 1 FROM segments WHERE session_id = s.id)"
      " AND NOT EXISTS (SELECT 1 FROM chunks WHERE session_id = s.id) ORDER BY s.id");
  if (!pending) return std::unexpected(pending.error());
  std::vector<int64_t> session_ids;
  auto listed = pending->for_each_row([&](const db::Statement& row) { session_ids.push_back(row.column_int64(0)); });
  if (!listed) return std::unexpected(listed.error());

  auto segments =
      db.prepare(std::string(kSegmentColumns) + " WHERE seg.session_id = ?1 ORDER BY seg.t_start_ms, seg.id");
  if (!segments) return std::unexpected(segments.error());
  auto insert = db.prepare(
      "INSERT INTO chunks (session_id, seg_start_id, seg_end_id, text, token_count, pos)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert) return std::unexpected(insert.error());

  std::set<int64_t> touched;
  for (const int64_t session_id : session_ids) {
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
    }
    touched.insert(session_id);
  }
  return touched;
}

VeskResult<std::vector<EmbeddingJob>> collect_embedding_jobs(db::Db& db) {
  auto missing = db.prepare(
      "SELECT c.id, c.session_id, coalesce(s.project_id, 0), c.seg_start_id, c.seg_end_id"
      " FROM chunks c JOIN sessions s ON s.id = c.session_id"
      " WHERE c.id NOT IN (SELECT rowid FROM chunk_embeddings) ORDER BY c.id");
  if (!missing) return std::unexpected(missing.error());
  struct Pending {
    EmbeddingJob job;
    int64_t seg_start_id, seg_end_id;
  };
  std::vector<Pending> pending;
  auto listed = missing->for_each_row([&](const db::Statement& row) {
    pending.push_back(Pending{
        {row.column_int64(0), row.column_int64(1), row.column_int64(2), {}}, row.column_int64(3), row.column_int64(4)});
  });
  if (!listed) return std::unexpected(listed.error());

  auto segments = db.prepare(std::string(kSegmentColumns) +
                             " WHERE seg.session_id = ?1 AND seg.id BETWEEN ?2 AND ?3 ORDER BY seg.t_start_ms, seg.id");
  if (!segments) return std::unexpected(segments.error());
  std::vector<EmbeddingJob> jobs;
  jobs.reserve(pending.size());
  for (auto& entry : pending) {
    segments->reset();
    if (auto bound = segments->bind_all(entry.job.session_id, entry.seg_start_id, entry.seg_end_id); !bound)
      return std::unexpected(bound.error());
    auto rows = read_segment_rows(*segments);
    if (!rows) return std::unexpected(rows.error());
    entry.job.text = knowledge::render_chunk_text(*rows);
    jobs.push_back(std::move(entry.job));
  }
  return jobs;
}

VeskResult<void> store_vectors(db::Db& db, const std::vector<EmbeddingJob>& jobs,
                               const std::vector<std::vector<float>>& vectors) {
  // vec0 has no INSERT OR REPLACE: a vector another indexing call stored meanwhile
  // is deleted first, so each chunk keeps one.
  auto remove = db.prepare("DELETE FROM chunk_embeddings WHERE rowid = ?1");
  if (!remove) return std::unexpected(remove.error());
  auto insert = db.prepare(
      "INSERT INTO chunk_embeddings (rowid, embedding, model_id, session_id, project_id) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return std::unexpected(insert.error());
  for (size_t i = 0; i < jobs.size(); ++i) {
    remove->reset();
    if (auto bound = remove->bind_all(jobs[i].chunk_id); !bound) return std::unexpected(bound.error());
    if (auto ran = remove->execute(); !ran) return std::unexpected(ran.error());
    insert->reset();
    const auto blob = knowledge::embedding_to_blob(vectors[i]);
    for (auto bound : {insert->bind(1, jobs[i].chunk_id), insert->bind_blob(2, blob), insert->bind(3, kModelId),
                       insert->bind(4, jobs[i].session_id), insert->bind(5, jobs[i].project_id)}) {
      if (!bound) return std::unexpected(bound.error());
    }
    if (auto ran = insert->execute(); !ran) return std::unexpected(ran.error());
  }
  return {};
}

}  // namespace

VeskResult<uint32_t> VeskStore::index_pending(const std::string& model_cache_dir) {
  auto touched = with_writer([](db::Db& db) { return db.transaction([&] { return chunk_pending_sessions(db); }); });
  if (!touched) return std::unexpected(touched.error());

  auto jobs = with_db([](db::Db& db) { return collect_embedding_jobs(db); });
  if (!jobs) return std::unexpected(jobs.error());
  if (jobs->empty()) return static_cast<uint32_t>(touched->size());

  std::vector<std::string> texts;
  texts.reserve(jobs->size());
  for (const auto& job : *jobs) texts.push_back(job.text);
  auto vectors = embedder_.embed(model_cache_dir, std::move(texts));
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->size() != jobs->size())
    return fail("embedder returned " + std::to_string(vectors->size()) + " vectors for " +
                std::to_string(jobs->size()) + " chunks");

  auto stored = with_db([&](db::Db& db) { return db.transaction([&] { return store_vectors(db, *jobs, *vectors); }); });
  if (!stored) return std::unexpected(stored.error());
  for (const auto& job : *jobs) touched->insert(job.session_id);
  return static_cast<uint32_t>(touched->size());
}

}  // namespace vesk_core::ffi
