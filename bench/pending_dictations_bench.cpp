// The dictations kept while the store fails, at the sizes a long outage reaches:
// - loading the pending file at start: 40,000, 160,000 and 400,000 lines (the last
//   about 64 MB), wall time of one load;
// - keeping one more dictation while the store fails, with 100, 1,000 and 10,000
//   already waiting: milliseconds a kept dictation (the store tried again, the line
//   written, the log line), over the next 200;
// - storing the backlog once the store works: a start with 1,000 and 20,000 kept
//   dictations and a store that already holds 10,000, wall time of the start (the
//   file read, the kept dictations looked for in the store and stored, the file
//   removed).
// The dictation history as the app runs it, on real files and a real database; its
// log goes to a scratch home, and standard output to /dev/null while a case runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "apps/Vesk/dictation/DictationHistory.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The log's lines go nowhere while a case runs; the report comes after.
class QuietOutput {
 public:
  QuietOutput() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  int saved_;
};

// A home of its own: the paths the history uses and the log file it writes.
struct ScratchHome {
  vesk::testing::TempDir home;
  vesk::VeskPaths paths;
  ScratchHome() {
    setenv("HOME", home.path().c_str(), 1);
    paths = vesk::VeskPaths::standard();
    fs::create_directories(paths.applicationDirectory);
    fs::create_directories(paths.logs);
  }
};

// The n-th dictation: a short one, so that 400,000 make about 64 MB.
vesk::PendingDictation dictation(std::size_t n) {
  const auto seconds = static_cast<long long>(n);
  char at[32];
  std::snprintf(at, sizeof at, "2026-%02lld-%02lldT%02lld:%02lld:%02lldZ", 1 + seconds / 2'592'000 % 12,
                1 + seconds / 86'400 % 28, seconds / 3'600 % 24, seconds / 60 % 60, seconds % 60);
  return {"note " + std::to_string(n) + " on the quarterly figures", std::nullopt, std::nullopt, at, at, 4200};
}

void writePendingFile(const fs::path& file, std::size_t count) {
  std::ofstream out(file, std::ios::binary);
  for (std::size_t n = 0; n < count; ++n) out << vesk::PendingDictations::line(dictation(n)) << '\n';
}

// Each case is one costly run, timed by hand, three times.
void wallTimeOfSingleRuns(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

std::shared_ptr<vesk::VeskStoreProtocol> failingStore(const fs::path&) { throw std::runtime_error("disk I/O error"); }

std::shared_ptr<vesk::VeskStoreProtocol> realStore(const fs::path& path) {
  return vesk::VeskStore::open(path.string());
}

void BM_LoadPendingFile(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  ScratchHome scratch;
  writePendingFile(scratch.paths.applicationDirectory / vesk::PendingDictations::fileName, lines);
  std::size_t loaded = 0;
  for (auto _ : state) {
    vesk::PendingDictations pending(scratch.paths.applicationDirectory, scratch.paths.logs);
    const auto start = Clock::now();
    pending.load();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    loaded = pending.size();
  }
  if (loaded != lines) state.SkipWithError("not every line was loaded");
  state.counters["MB"] =
      static_cast<double>(fs::file_size(scratch.paths.applicationDirectory / vesk::PendingDictations::fileName)) / 1e6;
}
BENCHMARK(BM_LoadPendingFile)->Arg(40'000)->Arg(160'000)->Arg(400'000)->Apply(wallTimeOfSingleRuns);

void BM_KeepWhileTheStoreFails(benchmark::State& state) {
  constexpr int kept = 200;
  const auto waiting = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    ScratchHome scratch;
    writePendingFile(scratch.paths.applicationDirectory / vesk::PendingDictations::fileName, waiting);
    QuietOutput quiet;
    vesk::DictationHistory history(scratch.paths, failingStore);
    history.open();
    const auto start = Clock::now();
    for (int n = 0; n < kept; ++n) history.record(dictation(waiting + static_cast<std::size_t>(n)));
    // The figure is the time of one kept dictation.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kept);
    if (history.pendingCount() != waiting + kept) state.SkipWithError("a dictation was not kept");
  }
}
BENCHMARK(BM_KeepWhileTheStoreFails)->Arg(100)->Arg(1'000)->Arg(10'000)->Apply(wallTimeOfSingleRuns);

void BM_StoreTheBacklogAtStart(benchmark::State& state) {
  constexpr std::size_t alreadyStored = 10'000;
  const auto waiting = static_cast<std::size_t>(state.range(0));
  // The store as a long user has it, made once and copied for each start.
  vesk::testing::TempDir templateFolder;
  const auto storeTemplate = templateFolder / "vesk.sqlite";
  {
    auto store = vesk::VeskStore::open(storeTemplate.string());
    for (std::size_t n = 0; n < alreadyStored; ++n) {
      const auto earlier = dictation(n + 1'000'000);
      store->recordDictation(earlier.rawText, earlier.cleanedText, earlier.appContext, earlier.startedAt,
                             earlier.endedAt, earlier.durationMs);
    }
  }
  for (auto _ : state) {
    ScratchHome scratch;
    fs::copy_file(storeTemplate, scratch.paths.store);
    writePendingFile(scratch.paths.applicationDirectory / vesk::PendingDictations::fileName, waiting);
    QuietOutput quiet;
    vesk::DictationHistory history(scratch.paths, realStore);
    const auto start = Clock::now();
    history.open();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!history.store() || history.pendingCount() != 0 ||
        history.store()->dictationCount() != static_cast<std::int64_t>(alreadyStored + waiting)) {
      state.SkipWithError("the backlog was not stored once");
    }
  }
}
BENCHMARK(BM_StoreTheBacklogAtStart)->Arg(1'000)->Arg(20'000)->Apply(wallTimeOfSingleRuns);

}  // namespace
