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
// - storing a backlog once the store works: a start with 20,000 and 100,000 kept
//   dictations beside stores of 10,000 and 1,000,000, wall time until all are stored (the
//   file read, the kept dictations looked for in the store and stored, the file removed)
//   while the app's indexing pass, run beside it from the start, cuts the store's sessions
//   into chunks (the stores made here have none yet, as a store written before the
//   library); against recording the same dictations one by one into a copy of the same
//   store, as they are recorded when said, once the pass has ended. `ms_per_1000` and
//   `reference_ms_per_1000` are the cost of 1,000 stored either way, which should stay
//   the same whatever the backlog's and the store's size; `ready_ms` is how long the
//   start held the caller (the rest runs in the background);
// - looking kept dictations up in a large store: a start with 100 kept beside stores of
//   10,000 and 1,000,000 dictations (half of them with a cleaned text), against the same
//   start with none kept: the ratio and `added_ms` are what the 100 cost, which should
//   not grow with the store; and the same when the store holds the 100 already (a run
//   stored them and ended before taking them off). The store of 1,000,000 is made once
//   and kept in the build folder;
// - a quit while 100,000 kept dictations are being stored, against a quit with nothing
//   being stored: `quit_ms`, the wait for the batch in progress.
// The dictation history as the app runs it, on real files and a real database; its
// log goes to a scratch home, and standard output to /dev/null while a case runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "apps/Vesk/dictation/DictationHistory.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "bench/DictationStores.hpp"
#include "bench/PairedTiming.hpp"
#include "platform/system/MainLoop.hpp"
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

using vesk::bench::shortDictation;

void writePendingFile(const fs::path& file, std::size_t count) {
  std::ofstream out(file, std::ios::binary);
  for (std::size_t n = 0; n < count; ++n) out << vesk::PendingDictations::line(shortDictation(n)) << '\n';
}

void record(vesk::VeskStoreProtocol& store, const vesk::PendingDictation& dictation) {
  store.recordDictation(dictation.rawText, dictation.cleanedText, dictation.appContext, dictation.startedAt,
                        dictation.endedAt, dictation.durationMs);
}

// The loop the history's background storing reports to.
platform::system::MainLoop& mainLoop() {
  static platform::system::MainLoop loop;
  return loop;
}

// Opens the history and waits until the kept dictations are stored; how long the
// open itself took, in ms.
double startAndStoreTheBacklog(vesk::DictationHistory& history) {
  const auto started = std::chrono::steady_clock::now();
  history.open();
  const double ready = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  mainLoop().runUntil([&] { return !history.storing(); }, std::chrono::hours(1));
  return ready;
}

// The app's indexing pass on the history's store, from the start of the backlog on. The
// app kicks it three seconds after it starts (the knowledge service's delay) and after a
// meeting is stored: a backlog that takes longer, on a slower or busier machine than the
// one at hand, meets it all the same, and so it runs from the start here, whatever the
// machine. Its embedding model cannot be fetched here (REGISTRY_URL points at a closed
// port), so the pass cuts the sessions into chunks for the full-text index and ends there.
class IndexingAtStart {
 public:
  IndexingAtStart(std::shared_ptr<vesk::VeskStoreProtocol> store, fs::path models)
      : thread_([store = std::move(store), models = std::move(models)] {
          try {
            store->indexPending(models.string());
          } catch (const std::exception&) {
            // No embedding model: the chunks are cut.
          }
        }) {}
  // Waits for the pass to end.
  ~IndexingAtStart() { thread_.join(); }
  IndexingAtStart(const IndexingAtStart&) = delete;
  IndexingAtStart& operator=(const IndexingAtStart&) = delete;

 private:
  std::thread thread_;
};

void recordOneByOne(vesk::VeskStoreProtocol& store, std::size_t first, std::size_t count) {
  for (std::size_t n = first; n < first + count; ++n) record(store, shortDictation(n));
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
  vesk::DictationHistory history{mainLoop(), scratch.paths, failingStore};
  explicit FailingStoreBacklog(std::size_t waiting) {
    writePendingFile(scratch.pendingFile(), waiting);
    history.open();
  }
  void keep(int count) {
    for (int n = 0; n < count; ++n) history.record(shortDictation(history.pendingCount()));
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

const fs::path& storeOf10000() {
  static const vesk::testing::TempDir folder;
  static const fs::path path = vesk::bench::keptStoreOfDictations(10'000, folder.path());
  return path;
}

// The store of a long user: made once in the build folder, kept for later runs.
const fs::path& storeOf1000000() {
  static const fs::path path =
      vesk::bench::keptStoreOfDictations(1'000'000, fs::path(VESK_BENCH_DATA_DIR) / "pending_dictations");
  return path;
}

// The kept dictations `first` .. `first + count` in the candidate's pending file.
void keepInTheFile(const ScratchHome& home, std::size_t first, std::size_t count) {
  std::ofstream out(home.pendingFile(), std::ios::binary);
  for (std::size_t n = first; n < first + count; ++n) out << vesk::PendingDictations::line(shortDictation(n)) << '\n';
}

// Arguments: the dictations stored, the dictations kept.
void BM_StoreTheBacklogAtStart(benchmark::State& state) {
  const auto stored = static_cast<std::size_t>(state.range(0));
  const auto waiting = static_cast<std::size_t>(state.range(1));
  ScratchHome candidate, reference;
  const auto& made = stored == 10'000 ? storeOf10000() : storeOf1000000();
  vesk::bench::copyOnDisk(made, candidate.paths.store);
  vesk::bench::copyOnDisk(made, reference.paths.store);
  keepInTheFile(candidate, 0, waiting);
  setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
  QuietOutput quiet;
  double readyMs = 0;
  std::size_t left = 1;
  vesk::bench::Elapsed storing, oneByOne;
  for (auto _ : state) {
    {
      vesk::DictationHistory history(mainLoop(), candidate.paths, realStore);
      std::unique_ptr<IndexingAtStart> indexing;
      storing = vesk::bench::timed([&] {
        const auto started = std::chrono::steady_clock::now();
        history.open();
        readyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        indexing = std::make_unique<IndexingAtStart>(history.store(), candidate.home.path() / "models");
        mainLoop().runUntil([&] { return !history.storing(); }, std::chrono::hours(1));
      });
      left = history.pendingCount();
      // A pass under way goes on after the backlog is stored: it ends out of the timing,
      // before the reference runs.
    }
    oneByOne = vesk::bench::timed([&] { recordOneByOne(*realStore(reference.paths.store), 0, waiting); });
    state.SetIterationTime(storing.wallSeconds);
  }
  state.counters["reference_s"] = oneByOne.wallSeconds;
  state.counters["ratio"] = storing.wallSeconds / oneByOne.wallSeconds;
  if (state.iterations() != 1 || left != 0 || fs::exists(candidate.pendingFile()) ||
      realStore(candidate.paths.store)->dictationCount() != static_cast<std::int64_t>(stored + waiting)) {
    state.SkipWithError("the backlog was not stored once");
  }
  state.counters["ready_ms"] = readyMs;
  state.counters["ms_per_1000"] = storing.wallSeconds * 1e6 / static_cast<double>(waiting);
  state.counters["reference_ms_per_1000"] = oneByOne.wallSeconds * 1e6 / static_cast<double>(waiting);
}
BENCHMARK(BM_StoreTheBacklogAtStart)
    ->Args({10'000, 20'000})
    ->Args({10'000, 100'000})
    ->Args({1'000'000, 20'000})
    ->Args({1'000'000, 100'000})
    ->Apply(wallTimeOfSingleRuns);

// Arguments: the dictations stored; whether the 100 kept are among them already (a run
// that stored them and ended before taking them off its file).
void BM_LookUpKeptDictationsInALargeStore(benchmark::State& state) {
  constexpr std::size_t kept = 100;
  const auto stored = static_cast<std::size_t>(state.range(0));
  const bool storedAlready = state.range(1) != 0;
  ScratchHome candidate, reference;
  const auto& made = stored == 10'000 ? storeOf10000() : storeOf1000000();
  vesk::bench::copyOnDisk(made, candidate.paths.store);
  vesk::bench::copyOnDisk(made, reference.paths.store);
  keepInTheFile(candidate, 0, kept);
  if (storedAlready) recordOneByOne(*realStore(candidate.paths.store), 0, kept);
  QuietOutput quiet;
  std::size_t left = 1;
  const auto means = vesk::bench::comparePaired(
      state,
      [&] {
        vesk::DictationHistory history(mainLoop(), candidate.paths, realStore);
        startAndStoreTheBacklog(history);
        left = history.pendingCount();
      },
      [&] {
        vesk::DictationHistory history(mainLoop(), reference.paths, realStore);
        startAndStoreTheBacklog(history);
      });
  if (state.iterations() != 1 || left != 0 || fs::exists(candidate.pendingFile()) ||
      realStore(candidate.paths.store)->dictationCount() != static_cast<std::int64_t>(stored + kept))
    state.SkipWithError("the kept dictations were not stored once");
  state.counters["added_ms"] = (means.candidate.wallSeconds - means.reference.wallSeconds) * 1e3;
}
BENCHMARK(BM_LookUpKeptDictationsInALargeStore)
    ->Args({10'000, 0})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Apply(wallTimeOfSingleRuns);

void BM_QuitWhileTheBacklogIsStored(benchmark::State& state) {
  constexpr std::size_t waiting = 100'000;
  ScratchHome candidate, reference;
  vesk::bench::copyOnDisk(storeOf10000(), candidate.paths.store);
  vesk::bench::copyOnDisk(storeOf10000(), reference.paths.store);
  keepInTheFile(candidate, 0, waiting);
  QuietOutput quiet;
  bool cutOff = true;
  vesk::bench::comparePaired(
      state,
      [&] {
        vesk::DictationHistory history(mainLoop(), candidate.paths, realStore);
        history.open();
        mainLoop().runUntil([&] { return history.storing() && history.storing()->done > 0; }, std::chrono::hours(1));
        const auto quitting = std::chrono::steady_clock::now();
        history.close();
        state.counters["quit_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - quitting).count();
        cutOff = history.pendingCount() > 0;
      },
      [&] {
        vesk::DictationHistory history(mainLoop(), reference.paths, realStore);
        history.open();
        history.close();
      });
  if (state.iterations() != 1 || !cutOff) state.SkipWithError("the quit came after the backlog was stored");
}
BENCHMARK(BM_QuitWhileTheBacklogIsStored)->Apply(wallTimeOfSingleRuns);

}  // namespace
