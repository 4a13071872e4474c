// Search latency of the store on 100,000 chunks: keyword-only and hybrid, median and
// 95th percentile over 200 queries. The query embedding is a random unit vector
// (microseconds), so the figures are the database's work. Reference: the bare FTS5
// MATCH statement, and the 50 ms target for the hybrid median.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "bench/store_corpus.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/search_ranking.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kChunks = 100000;
constexpr int kQueries = 200;

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Built once into the build folder and reused by later runs.
const std::string& database() {
  static const std::string path = [] {
    const fs::path file = fs::path(VESK_BENCH_DATA_DIR) / "store_search_100k.sqlite";
    if (fs::exists(file)) return file.string();
    fs::create_directories(file.parent_path());
    auto store = vesk_core::ffi::VeskStore::open(file.string(), store_bench::random_unit_factory()).value();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    exec(db, "BEGIN");
    sqlite3_stmt* session = nullptr;
    sqlite3_stmt* segment = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sessions (kind, title, started_at) VALUES ('dictation', ?1, '2026-01-01')", -1,
                       &session, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO segments (session_id, t_start_ms, t_end_ms, text) VALUES (?1, 0, 1000, ?2)", -1,
                       &segment, nullptr);
    store_bench::Corpus corpus;
    for (int i = 0; i < kChunks; ++i) {
      const std::string text = corpus.dictation();
      sqlite3_bind_text(session, 1, text.c_str(), 40, SQLITE_TRANSIENT);
      sqlite3_step(session);
      sqlite3_reset(session);
      sqlite3_bind_int64(segment, 1, sqlite3_last_insert_rowid(db));
      sqlite3_bind_text(segment, 2, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(segment);
      sqlite3_reset(segment);
    }
    sqlite3_finalize(session);
    sqlite3_finalize(segment);
    exec(db, "COMMIT");
    sqlite3_close(db);
    store->index_pending((file.parent_path() / "models").string()).value();
    return file.string();
  }();
  return path;
}

std::vector<std::string> queries() {
  store_bench::Corpus corpus(7);
  std::vector<std::string> out;
  for (int i = 0; i < kQueries; ++i) out.push_back(corpus.query());
  return out;
}

template <class Run>
void measure(benchmark::State& state, Run run) {
  const auto texts = queries();
  for (const auto& text : texts) run(text);  // warm the page cache
  std::vector<double> ms;
  size_t hits = 0;
  for (auto _ : state) {
    ms.clear();
    for (const auto& text : texts) {
      const auto start = Clock::now();
      hits += run(text);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  state.counters["median_ms"] = store_bench::percentile(ms, 0.5);
  state.counters["p95_ms"] = store_bench::percentile(ms, 0.95);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(ms.size() * state.iterations());
}

void BM_KeywordSearch(benchmark::State& state) {
  auto store = vesk_core::ffi::VeskStore::open_read_only(database(), store_bench::no_model_factory()).value();
  measure(state, [&](const std::string& q) { return store->search(q, {}, {}, 10, "unused").value().size(); });
}

void BM_HybridSearch(benchmark::State& state) {
  auto store = vesk_core::ffi::VeskStore::open_read_only(database(), store_bench::random_unit_factory()).value();
  measure(state, [&](const std::string& q) { return store->search(q, {}, {}, 10, "unused").value().size(); });
  state.counters["median_vs_50ms_target"] = state.counters["median_ms"] / 50.0;
}

void BM_HybridSearchFiltered(benchmark::State& state) {
  auto store = vesk_core::ffi::VeskStore::open_read_only(database(), store_bench::random_unit_factory()).value();
  measure(state, [&](const std::string& q) { return store->search(q, {}, "dictation", 10, "unused").value().size(); });
}

// Reference: the bare full-text statement the keyword ranking runs.
void BM_RawFts5Match(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY rank LIMIT 40", -1,
                     &statement, nullptr);
  measure(state, [&](const std::string& q) {
    const std::string escaped = vesk_core::knowledge::escape_fts_query(q);
    sqlite3_bind_text(statement, 1, escaped.c_str(), -1, SQLITE_TRANSIENT);
    size_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_reset(statement);
    return std::min<size_t>(rows, 10);
  });
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_RawFts5Match)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordSearch)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HybridSearch)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HybridSearchFiltered)->Iterations(1)->Unit(benchmark::kMillisecond);
