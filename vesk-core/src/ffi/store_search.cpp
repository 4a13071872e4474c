// Hybrid search: FTS5 keyword ranking, the chunks that hold the words the full-text
// index cannot split out of a longer run (Chinese, Japanese, …), and nearest neighbours
// from the vector table (answered by the store's in-memory copy of it), fused by
// reciprocal rank.
#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/search_ranking.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::ffi {

namespace {

constexpr double kRrfK = 60.0;

// The full-text query could not run: a plain substring match, newest first, with the
// query's own % and _ taken literally.
VeskResult<std::vector<int64_t>> substring_ids(db::Db& db, std::string_view query, int64_t pool) {
  auto statement =
      db.prepare("SELECT id FROM chunks WHERE text LIKE '%' || ?1 || '%' ESCAPE '\\' ORDER BY id DESC LIMIT ?2");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(knowledge::escape_like(query), pool); !bound)
    return std::unexpected(bound.error());
  return statement->first_column_int64s();
}

// The chunks whose text holds every term, newest first, as LIKE compares (ASCII letters
// without case, as the full-text index does; LIKE reads a chunk faster than instr, which
// counts characters). The scan stops at `pool` chunks: a word found in fewer reads every
// chunk, about 0.45 s for a million (bench/store_search_bench, BM_UnspacedScriptWord).
VeskResult<std::vector<int64_t>> chunks_holding(db::Db& db, const std::vector<std::string_view>& terms, int64_t pool) {
  std::string sql = "SELECT id FROM chunks WHERE ";
  for (size_t i = 1; i <= terms.size(); ++i) {
    sql += (i > 1 ? " AND " : "") + std::string("text LIKE '%' || ?") + std::to_string(i) + " || '%' ESCAPE '\\'";
  }
  sql += " ORDER BY id DESC LIMIT ?" + std::to_string(terms.size() + 1);
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  for (size_t i = 0; i < terms.size(); ++i) {
    if (auto bound = statement->bind(static_cast<int>(i + 1), std::string_view(knowledge::escape_like(terms[i])));
        !bound)
      return std::unexpected(bound.error());
  }
  if (auto bound = statement->bind(static_cast<int>(terms.size() + 1), pool); !bound)
    return std::unexpected(bound.error());
  return statement->first_column_int64s();
}

// The segment of a chunk in which a character position of the chunk's text falls.
// The chunk text is the trimmed texts of its segments that are not empty, joined by
// single spaces.
class MatchedSegment {
 public:
  explicit MatchedSegment(db::Db& db) : db_(db) {}

  // The segment's start time and speaker; nothing when the chunk's segments are gone.
  VeskResult<std::optional<std::pair<int64_t, std::optional<std::string>>>> find(int64_t session_id, int64_t first,
                                                                                 int64_t last, size_t position) {
    if (!statement_) {
      auto prepared = db_.prepare(
          "SELECT seg.t_start_ms, sp.display_name, seg.text FROM segments seg"
          " LEFT JOIN speakers sp ON sp.id = seg.speaker_id"
          " WHERE seg.session_id = ?1 AND seg.id BETWEEN ?2 AND ?3 ORDER BY seg.t_start_ms, seg.id");
      if (!prepared) return std::unexpected(prepared.error());
      statement_.emplace(std::move(*prepared));
    }
    statement_->reset();
    if (auto bound = statement_->bind_all(session_id, first, last); !bound) return std::unexpected(bound.error());
    std::optional<std::pair<int64_t, std::optional<std::string>>> found;
    size_t end = 0;  // characters of the chunk text up to the end of this segment
    auto rows = statement_->for_each_row([&](const db::Statement& row) {
      if (found && position < end) return;
      const std::string text = row.column_text(2);
      const auto trimmed = knowledge::trim_white_space(text);
      if (trimmed.empty()) return;
      if (found) ++end;  // the joining space
      end += knowledge::code_point_count(trimmed);
      found.emplace(row.column_int64(0), row.column_optional_text(1));
    });
    if (!rows) return std::unexpected(rows.error());
    return found;
  }

 private:
  db::Db& db_;
  std::optional<db::Statement> statement_;
};

}  // namespace

VeskResult<std::vector<SearchHit>> VeskStore::search(std::string_view query, std::optional<int64_t> project_id,
                                                     const std::optional<std::string>& kind, uint32_t limit,
                                                     const std::string& model_cache_dir) {
  const std::string_view trimmed = knowledge::trim_white_space(query);
  if (limit == 0 || trimmed.empty()) return std::vector<SearchHit>{};
  if (trimmed.find('\0') != std::string_view::npos) return fail(std::string(knowledge::kNulQueryMessage));

  // Embedding happens before the connection lock is taken; without a vector the
  // search ranks by keywords alone.
  std::optional<std::vector<float>> query_vector;
  if (auto embedded = embedder_.embed_query(model_cache_dir, trimmed)) query_vector = std::move(*embedded);

  return with_db([&](db::Db& db) -> VeskResult<std::vector<SearchHit>> {
    const int64_t pool = project_id || kind ? 160 : 40;
    std::array<std::vector<int64_t>, 3> lists;
    auto keywords = keywords_.ranked_ids(db, knowledge::escape_fts_query(trimmed), pool);
    if (!keywords) keywords = substring_ids(db, trimmed, pool);
    if (!keywords) return std::unexpected(keywords.error());
    lists[0] = std::move(*keywords);
    if (const auto terms = knowledge::substring_terms(trimmed); !terms.empty()) {
      auto holding = chunks_holding(db, terms, pool);
      if (!holding) return std::unexpected(holding.error());
      lists[1] = std::move(*holding);
    }
    if (query_vector) {
      auto nearest = embeddings_.nearest(db, *query_vector, pool);
      if (!nearest) return std::unexpected(nearest.error());
      lists[2] = std::move(*nearest);
    }
    const auto fused = knowledge::rrf_fuse(lists, kRrfK);

    auto hit = db.prepare(
        "SELECT c.session_id, c.text, s.kind, s.title, s.started_at, s.project_id, seg.t_start_ms, sp.display_name,"
        " c.seg_start_id, c.seg_end_id"
        " FROM chunks c JOIN sessions s ON s.id = c.session_id"
        " JOIN segments seg ON seg.id = c.seg_start_id"
        " LEFT JOIN speakers sp ON sp.id = seg.speaker_id WHERE c.id = ?1");
    if (!hit) return std::unexpected(hit.error());
    MatchedSegment matched(db);
    std::vector<SearchHit> hits;
    for (const auto& [chunk_id, score] : fused) {
      if (hits.size() >= limit) break;
      hit->reset();
      if (auto bound = hit->bind_all(chunk_id); !bound) return std::unexpected(bound.error());
      auto row = hit->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;  // deleted since indexing
      const auto row_project = hit->column_optional_int64(5);
      if (project_id && row_project != project_id) continue;
      std::string row_kind = hit->column_text(2);
      if (kind && row_kind != *kind) continue;
      const int64_t session_id = hit->column_int64(0);
      const std::string text = hit->column_text(1);
      SearchHit found{session_id, chunk_id, std::move(row_kind),  hit->column_optional_text(3), hit->column_text(4),
                      {},         score,    hit->column_int64(6), hit->column_optional_text(7)};
      // The time and speaker are those of the words the snippet shows, which in a
      // chunk of several segments need not be its first.
      const auto match = knowledge::earliest_match(text, trimmed);
      if (const int64_t first = hit->column_int64(8), last = hit->column_int64(9); match && first != last) {
        auto segment = matched.find(session_id, first, last, *match);
        if (!segment) return std::unexpected(segment.error());
        if (*segment) std::tie(found.t_start_ms, found.speaker) = **segment;
      }
      found.snippet = knowledge::make_snippet(text, trimmed);
      hits.push_back(std::move(found));
    }
    return hits;
  });
}

void VeskStore::prepare_embedder(const std::string& model_cache_dir) {
  // Without a model the searches rank by keywords alone: nothing to load.
  (void)embedder_.embed_query(model_cache_dir, "warm up");
}

VeskResult<bool> VeskStore::prepare_vectors(size_t vector_chunks) {
  auto step = [&](db::Db& db) { return embeddings_.prefetch(db, vector_chunks); };
  return db_.with_after_waiting_calls([&](db::Db& db) { return following_the_file(db, step); });
}

}  // namespace vesk_core::ffi
