// Indexing throughput without a model: chunks per second through index_pending with
// a fake embedder (random unit vectors), on fresh databases of 20,000 sessions:
// four in five are dictations, the rest meetings of 12 segments by two speakers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "bench/store_corpus.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/chunking.hpp"

namespace {

namespace fs = std::filesystem;

struct Session {
  bool meeting = false;
  std::vector<vesk_core::knowledge::SegmentRow> segments;  // speaker ids 1 and 2 for meetings
};

std::vector<Session> generate(int count) {
  store_bench::Corpus corpus;
  std::vector<Session> sessions(static_cast<size_t>(count));
  int64_t segment_id = 0;
  for (int i = 0; i < count; ++i) {
    auto& session = sessions[static_cast<size_t>(i)];
    session.meeting = i % 5 == 4;
    for (int s = 0; s < (session.meeting ? 12 : 1); ++s) {
      session.segments.push_back({++segment_id, session.meeting ? std::optional<int64_t>(1 + s / 3 % 2) : std::nullopt,
                                  std::nullopt, corpus.dictation()});
    }
  }
  return sessions;
}

void fill(const fs::path& file, const std::vector<Session>& sessions) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "INSERT INTO speakers (display_name) VALUES ('SPEAKER_00'), ('SPEAKER_01')", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert_session = nullptr;
  sqlite3_stmt* insert_segment = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO sessions (kind, started_at) VALUES (?1, '2026-01-01')", -1, &insert_session,
                     nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO segments (session_id, speaker_id, t_start_ms, t_end_ms, text)"
                     " VALUES (?1, ?2, ?3, ?3 + 1000, ?4)",
                     -1, &insert_segment, nullptr);
  for (const auto& session : sessions) {
    sqlite3_bind_text(insert_session, 1, session.meeting ? "meeting" : "dictation", -1, SQLITE_STATIC);
    sqlite3_step(insert_session);
    sqlite3_reset(insert_session);
    const int64_t id = sqlite3_last_insert_rowid(db);
    for (size_t s = 0; s < session.segments.size(); ++s) {
      const auto& segment = session.segments[s];
      sqlite3_bind_int64(insert_segment, 1, id);
      if (segment.speaker_id) {
        sqlite3_bind_int64(insert_segment, 2, *segment.speaker_id);
      } else {
        sqlite3_bind_null(insert_segment, 2);
      }
      sqlite3_bind_int64(insert_segment, 3, static_cast<int64_t>(s) * 1000);
      sqlite3_bind_text(insert_segment, 4, segment.text.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert_segment);
      sqlite3_reset(insert_segment);
    }
  }
  sqlite3_finalize(insert_session);
  sqlite3_finalize(insert_segment);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_IndexPending(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "vesk_store_indexing_bench";
  const auto sessions = generate(static_cast<int>(state.range(0)));
  int64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto store =
        vesk_core::ffi::VeskStore::open((dir / "v.sqlite").string(), store_bench::random_unit_factory()).value();
    fill(dir / "v.sqlite", sessions);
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

// Reference: the full-text index alone. The same chunk texts inserted into a bare
// table whose trigger feeds an FTS5 table declared like the store's: the floor any
// indexing of these chunks pays.
void BM_Fts5InsertReference(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / "vesk_store_fts5_reference.sqlite";
  std::vector<std::string> texts;
  for (const auto& session : generate(static_cast<int>(state.range(0)))) {
    for (auto& chunk : vesk_core::knowledge::chunk_segments(session.segments)) texts.push_back(std::move(chunk.text));
  }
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

BENCHMARK(BM_Fts5InsertReference)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexPending)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);
