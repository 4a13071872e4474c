// Search latency of the store on corpora of 100,000 and 300,000 chunks (others with
// VESK_STORE_BENCH_SIZES, e.g. "1000000"): keyword-only and hybrid, median and 95th
// percentile over 200 queries, in the searching thread's CPU time (`ms`: what the
// search takes on an idle machine) and in wall time (`wall_ms`). The query embedding is a random unit vector
// (microseconds), so the figures are the database's work. Each figure comes with its
// reference, measured in the same run:
// - warm hybrid search: the bare FTS5 and sqlite-vec statements the ranking replaces
//   (and the vector statement's ids checked against the store's copy: "mismatches"),
//   and one bare read of as many floats as the vectors take ("vector_read_");
// - the first hybrid search of a fresh handle, and the first after a write of one
//   session (on the writer's own handle and on a reader's): a warm hybrid search;
// - a word in half the chunks: FTS5's own ORDER BY rank, whose ids the store's ranking
//   must give too ("mismatches" over the query set at both pool sizes);
// - a word of a script written without spaces (Chinese, Japanese), which the full-text
//   index cannot split out of its clause and the store looks for in every chunk's text:
//   here in none, so every chunk is read, against a keyword-only search of the corpus.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/Fixtures.hpp"
#include "bench/store_corpus.hpp"
#include "tests/support/TempDir.hpp"
#include "vesk-core/src/ffi/EmbeddingSnapshot.hpp"
#include "vesk-core/src/ffi/KeywordRanking.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/Embedder.hpp"
#include "vesk-core/src/knowledge/LargeBuffer.hpp"
#include "vesk-core/src/knowledge/search_ranking.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vesk_core::ffi::VeskStore;
constexpr int kQueries = 200;
// In about half the chunks of the corpus.
constexpr const char* kCommonWord = "the";

// The CPU and wall time of one piece of work.
struct Timed {
  std::vector<double> cpu, wall;
  template <class Work>
  auto operator()(Work&& work) {
    const auto wall_start = Clock::now();
    const double cpu_start = store_bench::thread_cpu_ms();
    auto result = work();
    cpu.push_back(store_bench::thread_cpu_ms() - cpu_start);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall_start).count());
    return result;
  }
};

// Resident memory of this process in MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// One dictation-sized chunk per session, written straight into the tables and indexed
// by the store; built once per size into the build folder and reused by later runs.
const std::string& database(int64_t chunks) {
  static std::map<int64_t, std::string> paths;
  auto& path = paths[chunks];
  if (!path.empty()) return path;
  const fs::path file = fs::path(VESK_BENCH_DATA_DIR) / ("store_search_" + std::to_string(chunks) + ".sqlite");
  vesk::bench::keptFixture(file, [&](const fs::path& building) {
    auto store = VeskStore::open(building.string(), store_bench::random_unit_factory()).value();
    sqlite3* db = nullptr;
    sqlite3_open(building.c_str(), &db);
    exec(db, "BEGIN");
    sqlite3_stmt* session = nullptr;
    sqlite3_stmt* segment = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sessions (kind, title, started_at) VALUES ('dictation', ?1, '2026-01-01')", -1,
                       &session, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO segments (session_id, t_start_ms, t_end_ms, text) VALUES (?1, 0, 1000, ?2)", -1,
                       &segment, nullptr);
    store_bench::Corpus corpus;
    for (int64_t i = 0; i < chunks; ++i) {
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
  });
  path = file.string();
  return path;
}

std::vector<std::string> queries() {
  store_bench::Corpus corpus(7);
  std::vector<std::string> out;
  for (int i = 0; i < kQueries; ++i) out.push_back(corpus.query());
  return out;
}

std::shared_ptr<VeskStore> reader(const std::string& path, bool hybrid = true) {
  return VeskStore::open_read_only(path, hybrid ? store_bench::random_unit_factory() : store_bench::no_model_factory())
      .value();
}
std::shared_ptr<VeskStore> reader(int64_t chunks, bool hybrid = true) { return reader(database(chunks), hybrid); }

// A copy of the database of `chunks` in a folder of this process's own, for a benchmark
// that writes: the kept one stays as built, whatever runs beside it or stops midway.
std::string writableCopy(int64_t chunks) {
  static const vesk::testing::TempDir folder;
  const fs::path copy = folder / fs::path(database(chunks)).filename();
  if (!fs::exists(copy)) fs::copy_file(database(chunks), copy);
  return copy.string();
}

size_t hybrid_search(VeskStore& store, const std::string& query) {
  return store.search(query, {}, {}, 10, "unused").value().size();
}

// Searches until the store keeps its whole copy of the vectors (it copies a few chunks
// per search).
void warm_up(VeskStore& store, const std::vector<std::string>& texts) {
  for (size_t i = 0; i < 100; ++i) hybrid_search(store, texts[i % texts.size()]);
}

// Times `run` on every query (after one untimed round that warms caches).
template <class Run>
Timed time_queries(const std::vector<std::string>& texts, Run run, size_t* hits = nullptr) {
  for (const auto& text : texts) run(text);
  Timed timed;
  for (const auto& text : texts) {
    const size_t found = timed([&] { return run(text); });
    if (hits) *hits += found;
  }
  return timed;
}

void report(benchmark::State& state, const Timed& timed, const std::string& prefix = "") {
  state.counters[prefix + "median_ms"] = store_bench::percentile(timed.cpu, 0.5);
  state.counters[prefix + "p95_ms"] = store_bench::percentile(timed.cpu, 0.95);
  state.counters[prefix + "wall_median_ms"] = store_bench::percentile(timed.wall, 0.5);
  state.counters[prefix + "wall_p95_ms"] = store_bench::percentile(timed.wall, 0.95);
}

template <class Run>
void measure(benchmark::State& state, Run run) {
  const auto texts = queries();
  size_t hits = 0;
  Timed timed;
  for (auto _ : state) timed = time_queries(texts, run, &hits);
  report(state, timed);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(timed.cpu.size());
}

void BM_KeywordSearch(benchmark::State& state) {
  auto store = reader(state.range(0), false);
  measure(state, [&](const std::string& q) { return hybrid_search(*store, q); });
}

// Reference: one read of as many floats as the store's copy of the vectors holds (one
// chunk a session, 384 dimensions), which every warm hybrid search scans whole: the
// floor of a scan on one thread, set by the memory's bandwidth.
Timed read_vectors_once(size_t chunks, size_t times) {
  const size_t floats = chunks * 384;
  vesk_core::knowledge::LargeBuffer<float> vectors;  // in huge pages, as the store's copy
  vectors.reserve(floats);
  std::fill_n(vectors.data(), floats, 1.0f);
  Timed timed;
  for (size_t i = 0; i <= times; ++i) {
    timed([&] {
      __m128 sums[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
      for (size_t f = 0; f + 16 <= floats; f += 16) {
        for (size_t j = 0; j < 4; ++j) sums[j] = _mm_add_ps(sums[j], _mm_load_ps(vectors.data() + f + 4 * j));
      }
      benchmark::DoNotOptimize(sums);
      return size_t{0};
    });
  }
  timed.cpu.erase(timed.cpu.begin());
  timed.wall.erase(timed.wall.begin());
  return timed;
}

void BM_HybridSearch(benchmark::State& state) {
  auto store = reader(state.range(0));
  measure(state, [&](const std::string& q) { return hybrid_search(*store, q); });
  state.counters["p95_vs_15ms_target"] = state.counters["p95_ms"] / 15.0;
  const Timed floor = read_vectors_once(static_cast<size_t>(state.range(0)), 50);
  report(state, floor, "vector_read_");
  state.counters["median_vs_vector_read"] = state.counters["median_ms"] / store_bench::percentile(floor.cpu, 0.5);
}

void BM_HybridSearchFiltered(benchmark::State& state) {
  auto store = reader(state.range(0));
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
  auto db = vesk_core::db::Db::open_read_only(database(state.range(0))).value();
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

// Reference: the bare full-text statement the keyword ranking replaces.
void BM_RawFts5Match(benchmark::State& state) {
  auto db = vesk_core::db::Db::open_read_only(database(state.range(0))).value();
  measure(state, [&](const std::string& q) {
    return vesk_core::ffi::KeywordRanking::ranked_ids_by_statement(db, vesk_core::knowledge::escape_fts_query(q), 40)
        .value()
        .size();
  });
}

// The first hybrid search of a fresh handle, which reads the vectors from the table,
// against warm searches on the same handle once it keeps its whole copy of them; and
// the memory the handle takes (the copy, and the database pages it maps). Its two
// sides apart, each on a fresh handle of its own: the first keyword-only search
// ("first_keyword_": what a first search costs before any vector is read) and the
// first vector search ("first_vector_": the store's copy reading the table).
void BM_FirstHybridSearch(benchmark::State& state) {
  const auto texts = queries();
  Timed first, warm, first_keyword, first_vector;
  double copy_mib = 0.0;
  for (auto _ : state) {
    const std::string& text = texts[first.cpu.size() % texts.size()];
    {
      auto keyword_only = reader(state.range(0), false);
      first_keyword([&] { return hybrid_search(*keyword_only, text); });
    }
    {
      auto db = vesk_core::db::Db::open_read_only(database(state.range(0))).value();
      vesk_core::ffi::EmbeddingSnapshot snapshot;
      const auto vector = query_vector(text);
      first_vector([&] { return snapshot.nearest(db, vector, 40).value().size(); });
    }
    auto store = reader(state.range(0));
    const double before = resident_mib();
    first([&] { return hybrid_search(*store, text); });
    warm_up(*store, texts);
    copy_mib = resident_mib() - before;
    for (size_t i = 0; i < 20; ++i)
      warm([&] { return hybrid_search(*store, texts[(7 * i + first.cpu.size()) % texts.size()]); });
  }
  report(state, first, "first_");
  report(state, warm, "warm_");
  report(state, first_keyword, "first_keyword_");
  report(state, first_vector, "first_vector_");
  state.counters["first_vs_warm"] = state.counters["first_median_ms"] / state.counters["warm_median_ms"];
  state.counters["resident_MiB"] = copy_mib;
}

// After the writer records and indexes one dictation, the next hybrid search of the
// writer itself and of a reader (as vesk-mcp reads while the app writes), against warm
// searches of the reader ("warm_"), and the writer's against its own warm searches
// too ("writer_warm_"). The dictations are deleted and their vectors removed afterwards.
void BM_SearchAfterWrite(benchmark::State& state) {
  const auto texts = queries();
  const std::string copy = writableCopy(state.range(0));
  auto writer = VeskStore::open(copy, store_bench::random_unit_factory()).value();
  auto other = reader(copy);
  const std::string models = (fs::path(VESK_BENCH_DATA_DIR) / "models").string();
  warm_up(*writer, texts);
  warm_up(*other, texts);
  Timed own, others, warm, own_warm;
  std::vector<int64_t> written;
  store_bench::Corpus corpus(99);
  for (auto _ : state) {
    written.push_back(writer->record_dictation(corpus.dictation(), {}, {}, "2026-02-01", "2026-02-01", 1000).value());
    writer->index_pending(models).value();
    const std::string& text = texts[own.cpu.size() % texts.size()];
    own([&] { return hybrid_search(*writer, text); });
    others([&] { return hybrid_search(*other, text); });
    for (size_t i = 1; i <= 10; ++i) {
      const std::string& next = texts[(own.cpu.size() * 11 + i) % texts.size()];
      warm([&] { return hybrid_search(*other, next); });
      own_warm([&] { return hybrid_search(*writer, next); });
    }
  }
  for (const int64_t id : written) writer->delete_dictation(id).value();
  writer->index_pending(models).value();
  report(state, own, "writer_");
  report(state, others, "reader_");
  report(state, warm, "warm_");
  report(state, own_warm, "writer_warm_");
  state.counters["writer_vs_warm"] = state.counters["writer_median_ms"] / state.counters["warm_median_ms"];
  state.counters["writer_vs_own_warm"] = state.counters["writer_median_ms"] / state.counters["writer_warm_median_ms"];
  state.counters["reader_vs_warm"] = state.counters["reader_median_ms"] / state.counters["warm_median_ms"];
}

// A word in half the chunks, keyword-only and hybrid, against FTS5's own ranking of it;
// and the proof that the store ranks exactly as FTS5 does, on every query of the set,
// the common word and combinations with it, at both pool sizes.
void BM_CommonWord(benchmark::State& state) {
  auto keyword = reader(state.range(0), false);
  auto hybrid = reader(state.range(0));
  auto db = vesk_core::db::Db::open_read_only(database(state.range(0))).value();
  vesk_core::ffi::KeywordRanking ranking;
  auto proof = queries();
  for (const char* extra : {"the", "the of", "of and the", "a", "to be", "the the"}) proof.push_back(extra);
  size_t mismatches = 0, checked = 0;
  for (const auto& q : proof) {
    const std::string match = vesk_core::knowledge::escape_fts_query(q);
    for (const int64_t pool : {40, 160}) {
      ++checked;
      if (ranking.ranked_ids(db, match, pool).value() !=
          vesk_core::ffi::KeywordRanking::ranked_ids_by_statement(db, match, pool).value())
        ++mismatches;
    }
  }
  const std::vector<std::string> word(25, kCommonWord);
  const std::string match = vesk_core::knowledge::escape_fts_query(kCommonWord);
  Timed keyword_ms, hybrid_ms, fts5_ms;
  for (auto _ : state) {
    keyword_ms = time_queries(word, [&](const std::string& q) { return hybrid_search(*keyword, q); });
    hybrid_ms = time_queries(word, [&](const std::string& q) { return hybrid_search(*hybrid, q); });
    fts5_ms = time_queries(std::vector<std::string>(word.begin(), word.begin() + 5), [&](const std::string&) {
      return vesk_core::ffi::KeywordRanking::ranked_ids_by_statement(db, match, 40).value().size();
    });
  }
  report(state, keyword_ms, "keyword_");
  report(state, hybrid_ms, "hybrid_");
  report(state, fts5_ms, "fts5_rank_");
  state.counters["mismatches"] = static_cast<double>(mismatches);
  state.counters["queries_proved"] = static_cast<double>(checked);
}

void BM_UnspacedScriptWord(benchmark::State& state) {
  auto store = reader(state.range(0), false);
  std::vector<std::string> words;
  for (const char* word : {"预算", "财务部门", "予算", "会議", "確認します", "表格", "发送", "明日"})
    words.push_back(word);
  const auto english = queries();
  Timed scans, keywords;
  for (auto _ : state) {
    scans = time_queries(words, [&](const std::string& q) { return hybrid_search(*store, q); });
    keywords = time_queries(english, [&](const std::string& q) { return hybrid_search(*store, q); });
  }
  report(state, scans);
  report(state, keywords, "keyword_");
  state.counters["median_vs_keyword"] = state.counters["median_ms"] / state.counters["keyword_median_ms"];
}

// The corpus sizes: 100,000 and 300,000 chunks unless VESK_STORE_BENCH_SIZES lists others.
std::vector<int64_t> sizes() {
  std::vector<int64_t> out;
  std::stringstream list(std::getenv("VESK_STORE_BENCH_SIZES") ? std::getenv("VESK_STORE_BENCH_SIZES")
                                                               : "100000,300000");
  for (std::string item; std::getline(list, item, ',');) out.push_back(std::stoll(item));
  return out;
}

[[maybe_unused]] const bool registered = [] {
  for (const int64_t size : sizes()) {
    const auto add = [&](const char* name, void (*run)(benchmark::State&), int iterations) {
      benchmark::RegisterBenchmark(name, run)->Arg(size)->Iterations(iterations)->Unit(benchmark::kMillisecond);
    };
    add("BM_RawFts5Match", BM_RawFts5Match, 1);
    add("BM_KeywordSearch", BM_KeywordSearch, 1);
    add("BM_HybridSearch", BM_HybridSearch, 1);
    add("BM_HybridSearchFiltered", BM_HybridSearchFiltered, 1);
    add("BM_RawVec0Knn", BM_RawVec0Knn, 1);
    add("BM_FirstHybridSearch", BM_FirstHybridSearch, 5);
    add("BM_SearchAfterWrite", BM_SearchAfterWrite, 20);
    add("BM_CommonWord", BM_CommonWord, 1);
    add("BM_UnspacedScriptWord", BM_UnspacedScriptWord, 1);
  }
  return true;
}();

}  // namespace
