// The dictations kept while the store fails, at the sizes a long outage reaches, each
// against a reference timed beside it in every run (PairedTiming.hpp: `reference_s` and
// `ratio`, candidate over reference):
// - loading the pending file at start: 40,000, 160,000 and 400,000 lines (the last
//   about 64 MB), wall time of one load, against loading 40,000 lines. `per_line_ratio`
//   is the ratio per line: about 1 for a load that grows with the file, about
//   lines / 40,000 for one that grows with its square;
// - keeping 200 more dictations while the store fails, with 100, 1,000 and 10,000
//   already waiting (the store tried again, the line written, the log line), wall time
//   of the 200 and `ms_each`, against the same with 100 waiting: a ratio about 1 is a
//   kept dictation that costs the same however many wait;
// - storing the backlog once the store works: a start with 1,000 and 20,000 kept
//   dictations and a store that already holds 10,000, wall time of the start (the file
//   read, the kept dictations looked for in the store and stored, the file removed),
//   against recording the same dictations straight into a copy of the same store: the
//   ratio is what the start adds to the store's own work.
// The dictation history as the app runs it, on real files and a real database; its
// log goes to a scratch home, and standard output to /dev/null while a case runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "apps/Vesk/dictation/DictationHistory.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "bench/PairedTiming.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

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
  fs::path pendingFile() const { return paths.applicationDirectory / vesk::PendingDictations::fileName; }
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

void record(vesk::VeskStoreProtocol& store, const vesk::PendingDictation& dictation) {
  store.recordDictation(dictation.rawText, dictation.cleanedText, dictation.appContext, dictation.startedAt,
                        dictation.endedAt, dictation.durationMs);
}

// Each case is one costly run and its reference, timed by hand, three times.
void wallTimeOfSingleRuns(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

std::shared_ptr<vesk::VeskStoreProtocol> failingStore(const fs::path&) { throw std::runtime_error("disk I/O error"); }

std::shared_ptr<vesk::VeskStoreProtocol> realStore(const fs::path& path) {
  return vesk::VeskStore::open(path.string());
}

std::size_t loadPendingFile(const ScratchHome& scratch) {
  vesk::PendingDictations pending(scratch.paths.applicationDirectory, scratch.paths.logs);
  pending.load();
  return pending.size();
}

void BM_LoadPendingFile(benchmark::State& state) {
  constexpr std::size_t referenceLines = 40'000;
  const auto lines = static_cast<std::size_t>(state.range(0));
  ScratchHome candidate, reference;
  writePendingFile(candidate.pendingFile(), lines);
  writePendingFile(reference.pendingFile(), referenceLines);
  std::size_t loaded = 0, loadedReference = 0;
  vesk::bench::comparePaired(
      state, [&] { loaded = loadPendingFile(candidate); }, [&] { loadedReference = loadPendingFile(reference); });
  if (loaded != lines || loadedReference != referenceLines) state.SkipWithError("not every line was loaded");
  state.counters["per_line_ratio"] =
      state.counters["ratio"].value * static_cast<double>(referenceLines) / static_cast<double>(lines);
  state.counters["MB"] = static_cast<double>(fs::file_size(candidate.pendingFile())) / 1e6;
}
BENCHMARK(BM_LoadPendingFile)->Arg(40'000)->Arg(160'000)->Arg(400'000)->Apply(wallTimeOfSingleRuns);

// A history whose store fails, started with `waiting` dictations an earlier run kept.
struct FailingStoreBacklog {
  ScratchHome scratch;
  vesk::DictationHistory history{scratch.paths, failingStore};
  explicit FailingStoreBacklog(std::size_t waiting) {
    writePendingFile(scratch.pendingFile(), waiting);
    history.open();
  }
  void keep(int count) {
    for (int n = 0; n < count; ++n) history.record(dictation(history.pendingCount()));
  }
};

void BM_KeepWhileTheStoreFails(benchmark::State& state) {
  constexpr int kept = 200;
  constexpr std::size_t referenceWaiting = 100;
  const auto waiting = static_cast<std::size_t>(state.range(0));
  QuietOutput quiet;
  FailingStoreBacklog candidate(waiting), reference(referenceWaiting);
  const auto means = vesk::bench::comparePaired(
      state, [&] { candidate.keep(kept); }, [&] { reference.keep(kept); });
  const auto runs = static_cast<std::size_t>(state.iterations()) * kept;
  if (candidate.history.pendingCount() != waiting + runs ||
      reference.history.pendingCount() != referenceWaiting + runs) {
    state.SkipWithError("a dictation was not kept");
  }
  state.counters["ms_each"] = means.candidate.wallSeconds * 1e3 / kept;
}
BENCHMARK(BM_KeepWhileTheStoreFails)->Arg(100)->Arg(1'000)->Arg(10'000)->Apply(wallTimeOfSingleRuns);

constexpr std::size_t storedBefore = 10'000;

// The store as a long user has it, made once and copied for each start.
const fs::path& storeTemplate() {
  static const vesk::testing::TempDir folder;
  static const fs::path path = [] {
    const auto store = folder / "vesk.sqlite";
    const auto opened = realStore(store);
    for (std::size_t n = 0; n < storedBefore; ++n) record(*opened, dictation(n + 1'000'000));
    return store;
  }();
  return path;
}

void BM_StoreTheBacklogAtStart(benchmark::State& state) {
  const auto waiting = static_cast<std::size_t>(state.range(0));
  ScratchHome candidate, reference;
  fs::copy_file(storeTemplate(), candidate.paths.store);
  fs::copy_file(storeTemplate(), reference.paths.store);
  writePendingFile(candidate.pendingFile(), waiting);
  QuietOutput quiet;
  vesk::DictationHistory history(candidate.paths, realStore);
  vesk::bench::comparePaired(
      state, [&] { history.open(); },
      [&] {
        const auto store = realStore(reference.paths.store);
        for (std::size_t n = 0; n < waiting; ++n) record(*store, dictation(n));
      });
  const auto expected = static_cast<std::int64_t>(storedBefore + waiting);
  if (!history.store() || history.pendingCount() != 0 || fs::exists(candidate.pendingFile()) ||
      history.store()->dictationCount() != expected || realStore(reference.paths.store)->dictationCount() != expected) {
    state.SkipWithError("the backlog was not stored once");
  }
}
BENCHMARK(BM_StoreTheBacklogAtStart)->Arg(1'000)->Arg(20'000)->Apply(wallTimeOfSingleRuns);

}  // namespace
