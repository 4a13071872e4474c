// Indexing throughput without a model: chunks per second through index_pending with a
// fake embedder (random unit vectors), on fresh databases whose whole backlog is indexed
// at once: 20,000, 62,500 and 187,500 sessions (about 32,000, 100,000 and 300,000
// chunks); four in five are dictations, the rest meetings of 12 segments by two
// speakers. The reference, at the same sizes: the same chunk texts inserted into FTS5
// alone. Each reports the peak of anonymous memory (not the mapped database) its run
// added. And 2,000 dictations recorded one by one, as the app stores each when it is said,
// into a fresh store and 300 into stores of 10,000 and 1,000,000: wall and CPU time per
// dictation; and the writer's open of those stores.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Fixtures.hpp"
#include "bench/store_corpus.hpp"
#include "tests/support/TempDir.hpp"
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

// The peak of the process's anonymous resident memory (heap, not the database pages it
// maps) while it lives, sampled every millisecond by a thread it owns; in MiB above
// what was resident when it started.
class AnonymousPeak {
 public:
  AnonymousPeak()
      : start_(anonymous_mib()), sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), anonymous_mib());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  double added_mib() {
    sampler_.request_stop();
    sampler_.join();
    return std::max(peak_.load(), anonymous_mib()) - start_;
  }

 private:
  static double anonymous_mib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0, shared = 0;
    statm >> size >> resident >> shared;
    return static_cast<double>(resident - shared) * 4096.0 / (1024.0 * 1024.0);
  }
  double start_;
  std::atomic<double> peak_{0.0};
  std::jthread sampler_;
};

// An empty store "v.sqlite" in `dir`, made anew, with the fake embedder.
std::shared_ptr<vesk_core::ffi::VeskStore> fresh_store(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  return vesk_core::ffi::VeskStore::open((dir / "v.sqlite").string(), store_bench::random_unit_factory()).value();
}

void BM_IndexPending(benchmark::State& state) {
  const vesk::testing::TempDir scratch;  // of this process's own
  const fs::path dir = scratch / "store";
  const auto sessions = generate(static_cast<int>(state.range(0)));
  int64_t chunks = 0;
  double peak_mib = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = fresh_store(dir);
    fill(dir / "v.sqlite", sessions);
    AnonymousPeak peak;
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->index_pending((dir / "models").string()).value());
    state.PauseTiming();
    peak_mib = std::max(peak_mib, peak.added_mib());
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
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
  state.counters["chunks"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
  state.counters["peak_added_MiB"] = peak_mib;
}

// Reference: the full-text index alone. The same chunk texts inserted into a bare
// table whose trigger feeds an FTS5 table declared like the store's: the floor any
// indexing of these chunks pays.
void BM_Fts5InsertReference(benchmark::State& state) {
  const vesk::testing::TempDir scratch;  // of this process's own
  const fs::path file = scratch / "fts5_reference.sqlite";
  std::vector<std::string> texts;
  for (const auto& session : generate(static_cast<int>(state.range(0)))) {
    for (auto& chunk : vesk_core::knowledge::chunk_segments(session.segments)) texts.push_back(std::move(chunk.text));
  }
  double peak_mib = 0.0;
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
    AnonymousPeak peak;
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
    peak_mib = std::max(peak_mib, peak.added_mib());
  }
  state.counters["peak_added_MiB"] = peak_mib;
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(texts.size() * state.iterations()), benchmark::Counter::kIsRate);
}

// Records `texts` one by one, as the app stores each when it is said, into the store that
// `open_store` gives for each iteration (opened and closed outside the timing): wall time and
// the process's CPU time per dictation.
template <class OpenStore>
void record_one_by_one(benchmark::State& state, const std::vector<std::string>& texts, OpenStore open_store) {
  const auto cpu_now = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  double wall_ms = 0.0, cpu_ms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = open_store();
    state.ResumeTiming();
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_now();
    for (const auto& text : texts)
      benchmark::DoNotOptimize(
          store->record_dictation(text, {}, {}, "2026-02-01T10:00:00.000Z", "2026-02-01T10:00:05.000Z", 5000).value());
    cpu_ms += cpu_now() - cpu_start;
    wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  const double recorded = static_cast<double>(state.iterations()) * static_cast<double>(texts.size());
  state.counters["ms_per_dictation"] = wall_ms / recorded;
  state.counters["cpu_ms_per_dictation"] = cpu_ms / recorded;
}

}  // namespace

// Dictations recorded one by one, as the app stores each when it is said, into a store of
// the process's own on disk: wall time and the process's CPU time per dictation. 2,000 of
// them fill the write-ahead log up to a checkpoint several times.
void BM_RecordDictationsOneByOne(benchmark::State& state) {
  const vesk::testing::TempDir scratch;  // of this process's own
  const fs::path dir = scratch / "store";
  store_bench::Corpus corpus(7);
  std::vector<std::string> texts;
  for (int64_t i = 0; i < state.range(0); ++i) texts.push_back(corpus.dictation());
  record_one_by_one(state, texts, [&] { return fresh_store(dir); });
}

// A store of `held` dictations, kept in the build folder.
fs::path kept_store_of(int64_t held) {
  return vesk::bench::keptFixture(
      fs::path(VESK_BENCH_DATA_DIR) / ("store-of-" + std::to_string(held) + ".sqlite"),
      [held](const fs::path& building) {
        store_bench::Corpus corpus(11);
        auto store = vesk_core::ffi::VeskStore::open(building.string(), store_bench::random_unit_factory()).value();
        std::vector<vesk_core::ffi::DictationInput> batch;
        for (int64_t i = 0; i < held; ++i) {
          batch.push_back({corpus.dictation(), {}, {}, "2026-01-01T10:00:00.000Z", "2026-01-01T10:00:05.000Z", 5000});
          if (batch.size() == 10000 || i + 1 == held) {
            store->record_dictations(batch).value();
            batch.clear();
          }
        }
        store.reset();
        for (const char* beside : {"-wal", "-shm", "-wal-owner"}) fs::remove(building.string() + beside);
      });
}

// Dictations recorded one by one into a store that already holds 10,000 or 1,000,000 of
// them (kept in the build folder, and copied once for each case into a folder of the
// process's own, on the disk before the first run; each run adds its 300 to the copy, which
// a copy for each run would only write out to the disk again): wall and CPU time per
// dictation, over 300 of them, which fill the write-ahead log up to a checkpoint at least
// once.
void BM_RecordIntoAStoreOf(benchmark::State& state) {
  const fs::path kept = kept_store_of(state.range(0));
  const vesk::testing::TempDir scratch;
  store_bench::Corpus corpus(13);
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(corpus.dictation());
  const fs::path copy = scratch / "v.sqlite";
  vesk::bench::copyOnDisk(kept, copy);
  record_one_by_one(state, texts, [&] {
    return vesk_core::ffi::VeskStore::open(copy.string(), store_bench::random_unit_factory()).value();
  });
}

// The store's open as the app opens it at start, on a store of 10,000 or 1,000,000
// dictations (a copy of the kept one, on the disk): the writer's open and the count of the
// dictations on record that follows it, medians of 20 (`open_ms`, `count_ms`), each store
// closed untimed.
void BM_OpenAStoreOf(benchmark::State& state) {
  const vesk::testing::TempDir scratch;
  const fs::path copy = scratch / "v.sqlite";
  vesk::bench::copyOnDisk(kept_store_of(state.range(0)), copy);
  std::vector<double> open_ms, count_ms;
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto store = vesk_core::ffi::VeskStore::open(copy.string(), store_bench::random_unit_factory()).value();
    open_ms.push_back(since(start));
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store->dictation_count().value());
    count_ms.push_back(since(start));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["open_ms"] = store_bench::percentile(open_ms, 0.5);
  state.counters["count_ms"] = store_bench::percentile(count_ms, 0.5);
}

BENCHMARK(BM_Fts5InsertReference)->Arg(20000)->Arg(62500)->Arg(187500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexPending)->Arg(20000)->Arg(62500)->Arg(187500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDictationsOneByOne)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordIntoAStoreOf)
    ->Arg(10000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAStoreOf)->Arg(10000)->Arg(1000000)->Iterations(20)->Unit(benchmark::kMillisecond);
