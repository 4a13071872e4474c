// Start-up beside a long-used log: the time from the program's start to "ready without a
// microphone" (headless, the stand-in recognizer in its model cache, a hub nothing
// answers), through the built program and a reference build named by
// VESK_REFERENCE_PROGRAM (an older revision's bin/Vesk), side by side: each with a home of
// its own, taking turns at going first. Arguments, the log the start finds:
//   0  none (the first start);
//   1  a log of 1 GB without parts, as a long use of a build that kept one file leaves it, in
//      the page cache;
//   2  the same, put out of the page cache before each start (posix_fadvise), as after a
//      reboot;
//   3  a full part (8 MiB) and the 1 GB log of one file as the part before, as a build that
//      kept such a log whole as the part before leaves them, in the page cache;
//   4  what the built program keeps of a long use: two full parts.
// The log is laid again before every start. And the start beside a store of 1,000,000
// dictations (BM_ReadyBesideAStoreOf), with no log. Counters: reference_s and ratio
// (candidate over reference) of the means; compare each case's time with case 0's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/common/VeskPaths.hpp"
#include "bench/DictationStores.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> pieces = {"\u2581zorb", "\u2581ships", "\u2581today"};

// Lines as a long use writes them: dictations, their texts, start-ups.
void writeLongUsedLog(const fs::path& file, std::uintmax_t bytes) {
  std::ofstream out(file, std::ios::binary);
  const auto at = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56));
  const std::vector<std::string> messages = {
      "listening… (release right Super to transcribe & paste)",
      "held 2300 ms — captured 2.30 s of audio (36800 samples).",
      "transcribed in 212 ms (10.8x real-time).",
      "transcript: \"ship the release notes today and tell the team in the channel\"",
      "pasted. release -> paste-complete: 126.0 ms",
      "dictation #4242 stored.",
  };
  std::string block;
  for (int n = 0; n < 1000; ++n) block += vesk::VeskFileLog::formatLine(at, 4242, messages[n % messages.size()]);
  for (std::uintmax_t written = 0; written < bytes; written += block.size()) out << block;
}

// Puts the file's pages out of the page cache.
void dropFromCache(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Reads the file once, into the page cache.
void readIntoCache(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
  }
}

// The logs of a long use, made once per run: the 1 GB log of one file, and a full part of
// the built program's log.
struct Logs {
  vesk::testing::TempDir dir;
  fs::path oneFile = dir / "long-used.log";
  fs::path fullPart = dir / "part" / "vesk.log";

  Logs() {
    writeLongUsedLog(oneFile, std::uintmax_t(1) << 30);
    vesk::VeskFileLog part(fullPart.parent_path());
    const std::string line = "transcript: \"ship the release notes today and tell the team in the channel\"";
    while (fs::file_size(fullPart) + 200 < vesk::VeskFileLog::defaultPartBytes) part.write(line);
  }
};

Logs& logs() {
  static Logs made;
  return made;
}

// One program with a home of its own: the stand-in recognizer cached, the store made by
// a first start.
class Home {
 public:
  explicit Home(std::string program) : program_(std::move(program)) {
    vesk::testing::ScopedEnv ownHome("HOME", home().c_str());
    corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3), pieces);
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path logFolder() const { return home() / "Library" / "Logs" / "Vesk"; }

  // Lays the log the case names, as the start finds it.
  void layLog(int logCase) const {
    std::error_code ignored;
    fs::remove_all(logFolder(), ignored);
    fs::create_directories(logFolder());
    if (logCase == 1 || logCase == 2) fs::create_hard_link(logs().oneFile, logFolder() / "vesk.log");
    if (logCase == 2) dropFromCache(logs().oneFile);
    if (logCase == 3) {
      fs::create_hard_link(logs().oneFile, logFolder() / "vesk.log.1");
      fs::copy_file(logs().fullPart, logFolder() / "vesk.log");
    }
    if (logCase == 4) {
      fs::copy_file(logs().fullPart, logFolder() / "vesk.log.1");
      fs::copy_file(logs().fullPart, logFolder() / "vesk.log");
    }
    if (logCase == 1 || logCase == 3) readIntoCache(logs().oneFile);
  }

  // Seconds from the start to the line that says it is ready; the program is then ended.
  double readySeconds() const {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("HOME=")) continue;
      variables.push_back(text);
    }
    variables.push_back("HOME=" + home().string());
    variables.push_back("REGISTRY_URL=http://127.0.0.1:9");
    std::vector<char*> environment;
    for (auto& text : variables) environment.push_back(text.data());
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = program_;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const auto started = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + program_);
    std::string output;
    double seconds = -1;
    const auto giveUp = started + std::chrono::seconds(60);
    char block[4096];
    while (seconds < 0 && std::chrono::steady_clock::now() < giveUp) {
      pollfd readable{out[0], POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      const ssize_t got = ::read(out[0], block, sizeof block);
      if (got <= 0) break;
      output.append(block, static_cast<std::size_t>(got));
      if (output.find("ready without a microphone") != std::string::npos) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      }
    }
    ::kill(pid, SIGTERM);
    while (::read(out[0], block, sizeof block) > 0) {
    }
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    if (seconds < 0) throw std::runtime_error(program_ + " did not get ready:\n" + output);
    return seconds;
  }

 private:
  vesk::testing::TempDir dir_;
  std::string program_;
};

// The reference build's bin/Vesk that VESK_REFERENCE_PROGRAM names; none (the case skipped)
// when it names none.
const char* referenceProgram(benchmark::State& state) {
  const char* reference = std::getenv("VESK_REFERENCE_PROGRAM");
  if (reference == nullptr || *reference == '\0') {
    state.SkipWithError("VESK_REFERENCE_PROGRAM names no reference build of bin/Vesk");
    return nullptr;
  }
  return reference;
}

// The starts of both programs, taking turns at going first; `lay` lays what a start finds
// just before it, so that the other start's reading does not warm it. The first start of
// each, untimed, makes what the store's first open makes.
template <class Lay>
void compareStarts(benchmark::State& state, const Home& candidate, const Home& older, Lay lay) {
  for (const Home* home : {&candidate, &older}) {
    home->layLog(0);
    home->readySeconds();
  }
  double ours = 0, theirs = 0;
  bool candidateFirst = true;
  for (auto _ : state) {
    const auto start = [&](const Home& home) {
      lay(home);
      return home.readySeconds();
    };
    double mine = 0, reference = 0;
    if (candidateFirst) {
      mine = start(candidate);
      reference = start(older);
    } else {
      reference = start(older);
      mine = start(candidate);
    }
    candidateFirst = !candidateFirst;
    state.SetIterationTime(mine);
    ours += mine;
    theirs += reference;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reference_s"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
}

void BM_ReadyBesideTheLog(benchmark::State& state) {
  const char* reference = referenceProgram(state);
  if (reference == nullptr) return;
  const int logCase = static_cast<int>(state.range(0));
  logs();
  const Home candidate(VESK_PROGRAM), older(reference);
  compareStarts(state, candidate, older, [&](const Home& home) { home.layLog(logCase); });
}

// A start beside a store of a long use: 1,000,000 dictations (the store the dictation
// history's benchmark keeps, in the build folder), copied into each home before its first
// start and left there between starts, in the page cache, with no log.
void BM_ReadyBesideAStoreOf(benchmark::State& state) {
  const char* reference = referenceProgram(state);
  if (reference == nullptr) return;
  const auto dictations = static_cast<std::size_t>(state.range(0));
  const fs::path kept =
      vesk::bench::keptStoreOfDictations(dictations, fs::path(VESK_BENCH_DATA_DIR) / "pending_dictations");
  const Home candidate(VESK_PROGRAM), older(reference);
  for (const Home* home : {&candidate, &older}) {
    vesk::testing::ScopedEnv ownHome("HOME", home->home().c_str());
    const fs::path store = vesk::VeskPaths::standard().store;
    fs::create_directories(store.parent_path());
    vesk::bench::copyOnDisk(kept, store);
  }
  compareStarts(state, candidate, older, [](const Home& home) { home.layLog(0); });
}

}  // namespace

BENCHMARK(BM_ReadyBesideTheLog)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadyBesideAStoreOf)->Arg(1'000'000)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
