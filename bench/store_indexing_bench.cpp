// Indexing throughput without a model: chunks per second through index_pending with
// a fake embedder (random unit vectors), on fresh databases of 20,000 sessions:
// four in five are dictations, the rest meetings of 12 segments by two speakers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "bench/store_corpus.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"

namespace {

namespace fs = std::filesystem;

void fill(const fs::path& file, int sessions) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "INSERT INTO speakers (display_name) VALUES ('SPEAKER_00'), ('SPEAKER_01')", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* session = nullptr;
  sqlite3_stmt* segment = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO sessions (kind, started_at) VALUES (?1, '2026-01-01')", -1, &session, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO segments (session_id, speaker_id, t_start_ms, t_end_ms, text)"
                     " VALUES (?1, ?2, ?3, ?3 + 1000, ?4)",
                     -1, &segment, nullptr);
  store_bench::Corpus corpus;
  for (int i = 0; i < sessions; ++i) {
    const bool meeting = i % 5 == 4;
    sqlite3_bind_text(session, 1, meeting ? "meeting" : "dictation", -1, SQLITE_STATIC);
    sqlite3_step(session);
    sqlite3_reset(session);
    const int64_t id = sqlite3_last_insert_rowid(db);
    for (int s = 0; s < (meeting ? 12 : 1); ++s) {
      const std::string text = corpus.dictation();
      sqlite3_bind_int64(segment, 1, id);
      if (meeting) {
        sqlite3_bind_int64(segment, 2, 1 + s / 3 % 2);
      } else {
        sqlite3_bind_null(segment, 2);
      }
      sqlite3_bind_int64(segment, 3, s * 1000);
      sqlite3_bind_text(segment, 4, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(segment);
      sqlite3_reset(segment);
    }
  }
  sqlite3_finalize(session);
  sqlite3_finalize(segment);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_IndexPending(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "vesk_store_indexing_bench";
  int64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto store = vesk_core::ffi::VeskStore::open((dir / "v.sqlite").string(), store_bench::random_unit_factory()).value();
    fill(dir / "v.sqlite", static_cast<int>(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->index_pending((dir / "models").string()).value());
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open((dir / "v.sqlite").c_str(), &db);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM chunks", -1, &count, nullptr);
    sqlite3_step(count);
    chunks += sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    store.reset();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
  state.counters["chunks"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
}

// Reference: the full-text index alone. The same number of dictation-sized texts
// inserted into a bare table whose trigger feeds an FTS5 table declared like the
// store's: the floor any indexing of these chunks pays.
void BM_Fts5InsertReference(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / "vesk_store_fts5_reference.sqlite";
  store_bench::Corpus corpus;
  std::vector<std::string> texts;
  for (int i = 0; i < state.range(0); ++i) texts.push_back(corpus.dictation());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL;"
                 "CREATE TABLE chunks (id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
                 "CREATE VIRTUAL TABLE chunks_fts USING fts5(text, content='chunks', content_rowid='id');"
                 "CREATE TRIGGER chunks_ai AFTER INSERT ON chunks BEGIN"
                 " INSERT INTO chunks_fts(rowid, text) VALUES (new.id, new.text); END;",
                 nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chunks (text) VALUES (?1)", -1, &insert, nullptr);
    for (const auto& text : texts) {
      sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  fs::remove(file);
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(texts.size() * state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Fts5InsertReference)->Arg(32000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexPending)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);
