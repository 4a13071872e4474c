// Search latency of the store on 100,000 chunks: keyword-only and hybrid, median and
// 95th percentile over 200 queries. The query embedding is a random unit vector
// (microseconds), so the figures are the database's work. References: the bare FTS5
// MATCH statement; the bare sqlite-vec nearest-neighbour statement, which the store
// ran before it kept its own copy of the vectors (also checked there to give the
// same ids as that copy); keyword-only search plus that statement, the earlier cost
// of a hybrid search; and the 50 ms target for the hybrid median.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "bench/store_corpus.hpp"
#include "vesk-core/src/ffi/EmbeddingSnapshot.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/Embedder.hpp"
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

// The vector the store's embedder makes for a query text.
std::vector<float> query_vector(const std::string& text) {
  store_bench::RandomUnitModel model;
  const std::string instructed = std::string(vesk_core::knowledge::kQueryInstruction) + text;
  return model.embed(std::span(&instructed, 1)).value().front();
}

// Reference: the statement the vector ranking ran before the store's copy; every
// query's ids are compared with the copy's ("mismatches" must be 0).
void BM_RawVec0Knn(benchmark::State& state) {
  auto db = vesk_core::db::Db::open_read_only(database()).value();
  vesk_core::ffi::EmbeddingSnapshot snapshot;
  size_t mismatches = 0;
  for (const auto& text : queries()) {
    const auto vector = query_vector(text);
    for (const int64_t k : {40, 160}) {
      if (snapshot.nearest(db, vector, k).value() !=
          vesk_core::ffi::EmbeddingSnapshot::nearest_by_statement(db, vector, k).value())
        ++mismatches;
    }
  }
  measure(state, [&](const std::string& q) {
    return vesk_core::ffi::EmbeddingSnapshot::nearest_by_statement(db, query_vector(q), 40).value().size();
  });
  state.counters["mismatches"] = static_cast<double>(mismatches);
  state.counters["vectors_in_copy"] = static_cast<double>(snapshot.cached_vectors().value_or(0));
}

// Reference: the earlier hybrid search's database work, keyword search and the
// vector statement one after the other.
void BM_KeywordSearchPlusVec0Knn(benchmark::State& state) {
  auto store = vesk_core::ffi::VeskStore::open_read_only(database(), store_bench::no_model_factory()).value();
  auto db = vesk_core::db::Db::open_read_only(database()).value();
  measure(state, [&](const std::string& q) {
    const auto vector = query_vector(q);
    const auto nearest = vesk_core::ffi::EmbeddingSnapshot::nearest_by_statement(db, vector, 40).value();
    return std::min<size_t>(10, store->search(q, {}, {}, 10, "unused").value().size() + nearest.size());
  });
}

// The first hybrid search of a fresh handle, which loads the copy of the vectors
// (as does the first search after any change to the database).
void BM_FirstHybridSearch(benchmark::State& state) {
  std::vector<double> ms;
  const auto texts = queries();
  for (auto _ : state) {
    auto store = vesk_core::ffi::VeskStore::open_read_only(database(), store_bench::random_unit_factory()).value();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(store->search(texts[ms.size() % texts.size()], {}, {}, 10, "unused").value());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["median_ms"] = store_bench::percentile(ms, 0.5);
  state.counters["max_ms"] = store_bench::percentile(ms, 1.0);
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
BENCHMARK(BM_RawVec0Knn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordSearchPlusVec0Knn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstHybridSearch)->Iterations(5)->Unit(benchmark::kMillisecond);
