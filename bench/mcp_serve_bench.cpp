// vesk-mcp as a client meets it: a real process on a knowledge database of 10,000 sessions
// and 100,000 chunks. Start-up (to the answer to initialize, and to the first answer to
// list_projects) is measured against the `sqlite3` program running the projects listing as
// a whole process, interleaved in the same run, and against `vesk-mcp -V` (the same binary
// loaded and ended); tool round trips against `ping` (the protocol floor).
//
// BM_FirstCallThroughAReadOnlyView/<view>/<tool>: the first call of a tool in a fresh process
// on the database seen through a read-only view of its folder, of the file alone, or of its
// folder while a writer holds it open with a log, against a reference build's vesk-mcp
// (VESK_MCP_REFERENCE) taking turns with it.
//
// BM_RequestMemory/<case>: the peak memory of one process served lines just under the 4 MiB
// line limit that hold millions of values (4 MB of empty arrays in a tools/call, 2 million
// zeros in a ping), once and ten times pipelined; "handshake_only" is the floor. Target:
// "peak_MB" at most 64 in every case ("peak_vs_64MB_target" at most 1).
//
// BM_FirstHybridSearch/N: the first hybrid search of a session on N chunks, sent as a
// client sends it, 300 ms after initialize (tools/list in between), with the embedding
// model cached (a random-weight model of BGE small's shapes, made by
// make_bge_shaped_model.py into the build folder, loaded once beforehand so that its
// optimised copy exists); its reference is the median of the next ten (warm) searches of
// the same process. Target: "first_vs_warm" at most 2, up to 100,000 chunks. The target
// holds as far as vesk-mcp gets its copy of the vectors whole in the 300 ms before the
// first search, beside loading the embedding model: the copy reads the vector table once,
// 1.5 KiB a chunk, and one such read took 180 ms at 100,000 chunks and 340 ms at 300,000
// on a shared 8-core machine (store_search_bench's "first_vector_"). At 300,000 chunks the
// copy is not whole by then, and the first search reads the rest of the table itself:
// about 4 to 5 times a warm search (measured 3.9 on a quiet machine, 5.0 on a loaded one).
// A client's first search that comes once the copy is whole (0.7 to 1.8 s after initialize
// at 300,000 chunks on the loaded machine) is back near the target.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Fixtures.hpp"
#include "bench/ProcessStatus.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/embedding/ModelCatalogue.hpp"
#include "vesk-core/src/knowledge/embedding/OnnxTextEmbedding.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 10000;
constexpr int kChunksPerSession = 10;
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

class ConstantModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override {
    std::vector<float> unit(384, 0.0f);
    unit[0] = 1.0f;
    return std::vector<std::vector<float>>(texts.size(), unit);
  }
};

// The store's embedder for the databases written here: every text the same vector.
std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> constant_model(const std::string&) {
  return std::make_unique<ConstantModel>();
}

// Segments of about 450 bytes from alternating speakers: each becomes one chunk. Words come
// from a vocabulary of 2,000 made-up terms and a few dozen function words, as in speech;
// "budget" and "roadmap" each occur in about 2 % of the chunks.
std::string segment_text(std::uint64_t& seed) {
  static const std::vector<std::string> function_words = {"the", "we", "to",   "and", "a",    "of", "that", "is",  "it",
                                                          "for", "on", "with", "so",  "this", "be", "next", "team"};
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  std::string text;
  if (next() % 50 == 0) text += "budget ";
  if (next() % 50 == 0) text += "roadmap ";
  while (text.size() < 450) {
    text += next() % 2 ? function_words[next() % function_words.size()] : "term" + std::to_string(next() % 2000);
    text += ' ';
  }
  return text;
}

// Built once per build folder and reused: writing it takes a while. 10 chunks a session.
fs::path write_fixture_db(int sessions) {
  const fs::path db = fs::path(VESK_BENCH_DATA_DIR) /
                      (sessions == kSessions ? std::string("mcp_bench_10k_sessions_v2.sqlite")
                                             : "mcp_bench_" + std::to_string(sessions / 1000) + "k_sessions.sqlite");
  return vesk::bench::keptFixture(db, [sessions](const fs::path& building) {
    auto store = vesk_core::ffi::VeskStore::open(building.string(), constant_model);
    if (!store) throw std::runtime_error(store.error().message);
    auto project = (*store)->create_project("Platform", "Infrastructure work");
    std::uint64_t seed = 42;
    for (int s = 0; s < sessions; ++s) {
      std::vector<vesk_core::ffi::MeetingSegmentInput> segments;
      for (int c = 0; c < kChunksPerSession; ++c) {
        segments.push_back({c % 2 ? "Speaker 2" : "Speaker 1", c * 30000, c * 30000 + 29000, segment_text(seed), {}});
      }
      auto id = (*store)->record_meeting("Meeting " + std::to_string(s), "2026-01-01T10:00:00Z", "2026-01-01T11:00:00Z",
                                         std::nullopt, segments);
      if (!id) throw std::runtime_error(id.error().message);
      if (s % 3 == 0) (*store)->assign_session(*id, *project);
    }
    auto indexed = (*store)->index_pending((fs::path(VESK_BENCH_DATA_DIR) / "models").string());
    if (!indexed) throw std::runtime_error(indexed.error().message);
  });
}

const fs::path& fixture_db() {
  static const fs::path path = write_fixture_db(kSessions);
  return path;
}

// The hub cache holding the BGE-shaped model, made once per build folder.
const fs::path& model_cache() {
  static const fs::path dir = [] {
    const fs::path cache = vesk::bench::bgeShapedModelCache(VESK_BENCH_DATA_DIR, VESK_SOURCE_DIR);
    if (cache.empty()) return fs::path();
    // The model's first load writes its optimised copy beside it; every session measured
    // here opens that copy, as on a machine where the model has been used once.
    auto loaded = vesk_core::knowledge::embedding::make_cached_text_embedding_factory(
        vesk_core::knowledge::embedding::bge_small_en_v15())(cache.string());
    if (!loaded) return fs::path();
    return cache;
  }();
  return dir;
}

// One vesk-mcp process with pipes on both ends.
class Server {
 public:
  explicit Server(std::vector<std::string> args, std::string program = VESK_MCP_BINARY) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    name_ = std::filesystem::path(program).filename().string();
    args.insert(args.begin(), std::move(program));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() { finish(); }

  // Closes the program's input, waits for its end and returns the CPU time (user and
  // system) it used in all, in milliseconds: on a loaded machine, what its start costs
  // on an idle one.
  double finish() {
    if (pid_ < 0) return cpu_ms_;
    ::close(to_);
    char sink[4096];
    while (::read(from_, sink, sizeof sink) > 0) {
    }
    ::close(from_);
    rusage usage{};
    ::wait4(pid_, nullptr, 0, &usage);
    pid_ = -1;
    const auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    cpu_ms_ = ms(usage.ru_utime) + ms(usage.ru_stime);
    page_faults_ = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
    return cpu_ms_;
  }
  // The most memory the program has held at once so far (its peak resident set), in MiB;
  // read while it runs, since the rusage of a spawned child counts this process's too.
  double peak_memory_mib() const { return vesk::bench::statusMiB("VmHWM", std::to_string(pid_)); }
  // The page faults of the whole run, once finished: on a virtual machine each costs
  // far more than on bare metal, so they, more than instructions, set a start's cost.
  double page_faults() const { return page_faults_; }

  void send(std::string_view line) {
    std::string text(line);
    text += '\n';
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
  }
  std::string receive() {
    while (true) {
      const std::size_t feed = buffer_.find('\n');
      if (feed != std::string::npos) {
        std::string line = buffer_.substr(0, feed);
        buffer_.erase(0, feed + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error(name_ + " closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  double cpu_ms_ = 0.0;
  double page_faults_ = 0.0;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

std::string request(int id, const std::string& method, const nlohmann::json& params) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

nlohmann::json tool(const std::string& name, nlohmann::json arguments) {
  return {{"name", name}, {"arguments", std::move(arguments)}};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The projects listing of list_projects, as the sqlite3 program runs it.
constexpr const char* kProjectsListing =
    "SELECT p.id, p.name, p.description, (SELECT count(*) FROM sessions WHERE project_id = p.id)"
    " FROM projects p ORDER BY p.name COLLATE NOCASE";

// Wall time to the answer, and the process's CPU time and page faults in all.
struct StartTimes {
  std::vector<double> wall, cpu, faults;
  void add(std::vector<std::string> args, const std::function<void(Server&)>& talk,
           std::string program = VESK_MCP_BINARY) {
    const auto begin = Clock::now();
    Server server(std::move(args), std::move(program));
    talk(server);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    cpu.push_back(server.finish());
    faults.push_back(server.page_faults());
  }
};

// Each iteration starts vesk-mcp twice (to the initialize answer; to the answer of a
// list_projects call after the handshake) and the sqlite3 reference once, one after the
// other, so that the machine's load falls on all three alike.
void BM_StartUp(benchmark::State& state) {
  const std::string db = fixture_db().string();
  StartTimes initialize, listing, reference;
  for (auto _ : state) {
    const std::vector<std::string> serve = {"serve", "--db", db, "--models", "/nonexistent"};
    initialize.add(serve, [](Server& server) {
      server.send(kInitialize);
      benchmark::DoNotOptimize(server.receive());
    });
    listing.add(serve, [](Server& server) {
      server.send(kInitialize);
      server.receive();
      server.send(request(1, "tools/call", tool("list_projects", nlohmann::json::object())));
      benchmark::DoNotOptimize(server.receive());
    });
    // With the busy timeout vesk-mcp sets too: without one, a read that meets another
    // process opening the database (a benchmark running beside this one) fails at once.
    reference.add(
        {"-readonly", "-cmd", ".timeout 5000", db, kProjectsListing},
        [](Server& sqlite) { benchmark::DoNotOptimize(sqlite.receive()); }, "sqlite3");
  }
  for (const auto& [name, times] :
       {std::pair{"initialize", &initialize}, std::pair{"list_projects", &listing}, std::pair{"sqlite3", &reference}}) {
    state.counters[std::string(name) + "_wall_ms"] = percentile(times->wall, 0.5);
    state.counters[std::string(name) + "_cpu_ms"] = percentile(times->cpu, 0.5);
    state.counters[std::string(name) + "_page_faults"] = percentile(times->faults, 0.5);
  }
  for (const auto& [name, times] : {std::pair{"initialize", &initialize}, std::pair{"list_projects", &listing}}) {
    state.counters[std::string(name) + "_vs_sqlite3_wall"] =
        percentile(times->wall, 0.5) / percentile(reference.wall, 0.5);
    state.counters[std::string(name) + "_vs_sqlite3_cpu"] =
        percentile(times->cpu, 0.5) / percentile(reference.cpu, 0.5);
  }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(60);

// Reference: the same binary started and ended with nothing served.
void BM_StartReferenceVersionFlag(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      Server server({"-V"});
      benchmark::DoNotOptimize(server.receive());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StartReferenceVersionFlag)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// 500 calls of one request from one client; median and 95th percentile of the round trips.
void round_trips(benchmark::State& state, const std::string& method, const nlohmann::json& params) {
  Server server({"serve", "--db", fixture_db().string(), "--models", "/nonexistent"});
  server.send(kInitialize);
  server.receive();
  std::vector<double> millis;
  int id = 1;
  for (auto _ : state) {
    const std::string line = request(id++, method, params);
    const auto start = Clock::now();
    server.send(line);
    const std::string answer = server.receive();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    millis.push_back(elapsed * 1000);
    if (answer.find("\"error\"") != std::string::npos || answer.find("\"isError\":true") != std::string::npos) {
      state.SkipWithError(answer.c_str());
      break;
    }
  }
  if (millis.empty()) return;
  state.counters["median_ms"] = percentile(millis, 0.5);
  state.counters["p95_ms"] = percentile(millis, 0.95);
}

#define VESK_MCP_ROUND_TRIP(name, method, params)                                           \
  void BM_RoundTrip_##name(benchmark::State& state) { round_trips(state, method, params); } \
  BENCHMARK(BM_RoundTrip_##name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500)

VESK_MCP_ROUND_TRIP(PingReference, "ping", nlohmann::json::object());
VESK_MCP_ROUND_TRIP(ListProjects, "tools/call", tool("list_projects", nlohmann::json::object()));
VESK_MCP_ROUND_TRIP(ListSessions, "tools/call", tool("list_sessions", {{"limit", 20}, {"offset", 5000}}));
VESK_MCP_ROUND_TRIP(ListSessionsByProject, "tools/call", tool("list_sessions", {{"project", "platform"}}));
VESK_MCP_ROUND_TRIP(RecentMeetings, "tools/call", tool("recent_meetings", {{"limit", 5}}));
VESK_MCP_ROUND_TRIP(GetTranscript, "tools/call", tool("get_transcript", {{"session_id", 5000}}));
VESK_MCP_ROUND_TRIP(SearchKeywordOnly, "tools/call", tool("search_knowledge", {{"query", "budget"}}));
VESK_MCP_ROUND_TRIP(SearchKeywordOnlyTwoWords, "tools/call", tool("search_knowledge", {{"query", "budget roadmap"}}));
VESK_MCP_ROUND_TRIP(SearchKeywordOnlyNoMatch, "tools/call", tool("search_knowledge", {{"query", "zebra"}}));

// Worst case, beyond the 500-call set: a word in every chunk, so the full-text index ranks
// all 100,000 of them on each call.
void BM_RoundTrip_SearchKeywordOnlyEveryChunk(benchmark::State& state) {
  round_trips(state, "tools/call", tool("search_knowledge", {{"query", "team"}}));
}
BENCHMARK(BM_RoundTrip_SearchKeywordOnlyEveryChunk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The views of the database a first call is made through.
enum class View { folder, file_alone, folder_beside_writer };

// A copy of the database in a folder of this process's own, with a writer of this process
// holding it open, 100 dictations in its write-ahead log: the store as it lies while Vesk
// runs. Made once, for every case that reads beside it.
const fs::path& copy_beside_writer() {
  static const vesk::testing::TempDir folder;
  static const fs::path copy = folder / "vesk.sqlite";
  static const auto writer = [] {
    fs::copy_file(fixture_db(), copy);
    auto store = vesk_core::ffi::VeskStore::open(copy.string(), constant_model);
    if (!store) throw std::runtime_error(store.error().message);
    std::uint64_t seed = 7;
    for (int d = 0; d < 100; ++d) {
      auto id =
          (*store)->record_dictation(segment_text(seed), {}, {}, "2026-02-01T10:00:00Z", "2026-02-01T10:00:05Z", 5000);
      if (!id) throw std::runtime_error(id.error().message);
    }
    return *store;
  }();
  return copy;
}

// The first call of a tool through a read-only view of the store (a sandbox given the store's
// folder, or the file alone inside a folder it may write, read-only; the folder also while a
// writer has the store open with a log): the built vesk-mcp and the reference build's that
// VESK_MCP_REFERENCE names, taking turns at going first, each a fresh process per iteration,
// initialized before the call is timed. Manual time: the built one's round trip of the call;
// counters: the medians of both (ms, reference_ms) and their ratio.
void BM_FirstCallThroughAReadOnlyView(benchmark::State& state, const nlohmann::json& call, View kind) {
  const char* reference = std::getenv("VESK_MCP_REFERENCE");
  if (reference == nullptr || *reference == '\0')
    return state.SkipWithError("VESK_MCP_REFERENCE names no reference build of vesk-mcp");
  const vesk::testing::TempDir dir;
  const fs::path source = kind == View::folder_beside_writer ? copy_beside_writer() : fixture_db();
  fs::path db;
  std::optional<vesk::testing::TestMount> view;
  if (kind == View::file_alone) {
    db = dir / "vesk.sqlite";
    std::ofstream{db};
    view.emplace(vesk::testing::TestMount::readOnlyView(source, db));
  } else {
    fs::create_directories(dir / "view");
    view.emplace(vesk::testing::TestMount::readOnlyView(source.parent_path(), dir / "view"));
    db = dir / "view" / source.filename();
  }
  const auto firstCall = [&](const std::string& program) {
    Server server({"serve", "--db", db.string(), "--models", "/nonexistent"}, program);
    server.send(kInitialize);
    server.receive();
    const auto start = Clock::now();
    server.send(request(1, "tools/call", call));
    const std::string answer = server.receive();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (answer.find("\"error\"") != std::string::npos || answer.find("\"isError\":true") != std::string::npos)
      throw std::runtime_error(program + ": " + answer);
    return ms;
  };
  std::vector<double> ours, theirs;
  try {
    for (auto _ : state) {
      if (ours.size() % 2 == 0) {
        ours.push_back(firstCall(VESK_MCP_BINARY));
        theirs.push_back(firstCall(reference));
      } else {
        theirs.push_back(firstCall(reference));
        ours.push_back(firstCall(VESK_MCP_BINARY));
      }
      state.SetIterationTime(ours.back() / 1000);
    }
  } catch (const std::exception& failure) {
    return state.SkipWithError(failure.what());
  }
  state.counters["ms"] = percentile(ours, 0.5);
  state.counters["reference_ms"] = percentile(theirs, 0.5);
  state.counters["ratio"] = percentile(ours, 0.5) / percentile(theirs, 0.5);
}
const bool first_calls_registered = [] {
  const std::vector<std::pair<const char*, nlohmann::json>> calls = {
      {"list_projects", tool("list_projects", nlohmann::json::object())},
      {"list_sessions", tool("list_sessions", {{"limit", 20}, {"offset", 5000}})},
      {"recent_meetings", tool("recent_meetings", {{"limit", 5}})},
      {"get_transcript", tool("get_transcript", {{"session_id", 5000}})},
      {"search_knowledge", tool("search_knowledge", {{"query", "budget"}})}};
  for (const auto& [view, kind] : {std::pair{"folder", View::folder}, std::pair{"file", View::file_alone},
                                   std::pair{"folder_beside_writer", View::folder_beside_writer}}) {
    for (const auto& [name, call] : calls) {
      const std::string label = std::string("BM_FirstCallThroughAReadOnlyView/") + view + "/" + name;
      benchmark::RegisterBenchmark(label.c_str(), BM_FirstCallThroughAReadOnlyView, call, kind)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(20);
    }
  }
  return true;
}();

// Lines just under the 4 MiB line limit that hold millions of values.
enum class ManyValues { none, empty_arrays_in_tools_call, zeros_in_ping };

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += piece;
  return text;
}

std::string line_of_many_values(ManyValues kind, int id) {
  const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id);
  if (kind == ManyValues::empty_arrays_in_tools_call) {
    return head + R"(,"method":"tools/call","params":{"name":"list_projects","arguments":{"x":[)" +
           repeated("[],", 4'000'000) + "[]]}}}";
  }
  return head + R"(,"method":"ping","params":{"x":[)" + repeated("0,", 4'000'000) + "0]}}";
}

// Each iteration starts vesk-mcp, says initialize, sends every line before reading an answer
// and reads them all. No database: what is measured is reading the requests.
void BM_RequestMemory(benchmark::State& state, ManyValues kind, int lines) {
  std::vector<std::string> sent;
  for (int id = 1; kind != ManyValues::none && id <= lines; ++id) sent.push_back(line_of_many_values(kind, id));
  std::vector<double> peaks;
  for (auto _ : state) {
    Server server({"serve", "--db", "/nonexistent/vesk.sqlite", "--models", "/nonexistent"});
    server.send(kInitialize);
    server.receive();
    for (const std::string& line : sent) server.send(line);
    for (std::size_t k = 0; k < sent.size(); ++k) benchmark::DoNotOptimize(server.receive());
    peaks.push_back(server.peak_memory_mib());
  }
  state.counters["peak_MB"] = percentile(peaks, 0.5);
  state.counters["peak_vs_64MB_target"] = state.counters["peak_MB"] / 64;
}
struct RequestMemoryCase {
  const char* name;
  ManyValues kind;
  int lines;
};
const bool request_memory_registered = [] {
  for (const RequestMemoryCase& c :
       {RequestMemoryCase{"handshake_only", ManyValues::none, 0},
        RequestMemoryCase{"empty_arrays_in_tools_call", ManyValues::empty_arrays_in_tools_call, 1},
        RequestMemoryCase{"zeros_in_ping", ManyValues::zeros_in_ping, 1},
        RequestMemoryCase{"ten_pipelined_tools_calls", ManyValues::empty_arrays_in_tools_call, 10},
        RequestMemoryCase{"ten_pipelined_pings", ManyValues::zeros_in_ping, 10}}) {
    benchmark::RegisterBenchmark((std::string("BM_RequestMemory/") + c.name).c_str(), BM_RequestMemory, c.kind, c.lines)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  return true;
}();

// Each iteration starts vesk-mcp on the corpus with the model cached, says initialize and
// tools/list, sends its first search 300 ms after initialize, then ten more.
void BM_FirstHybridSearch(benchmark::State& state) {
  if (model_cache().empty()) return state.SkipWithError("could not build the BGE-shaped model");
  const fs::path db = write_fixture_db(static_cast<int>(state.range(0) / kChunksPerSession));
  std::vector<double> first, warm;
  int id = 1;
  const auto search = [&](Server& server, const std::string& query) {
    const auto start = Clock::now();
    server.send(request(id++, "tools/call", tool("search_knowledge", {{"query", query}})));
    const std::string answer = server.receive();
    if (answer.find("\"isError\":true") != std::string::npos) throw std::runtime_error(answer);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    Server server({"serve", "--db", db.string(), "--models", model_cache().string()});
    const auto initialized = Clock::now();
    server.send(kInitialize);
    server.receive();
    server.send(request(id++, "tools/list", nlohmann::json::object()));
    server.receive();
    std::this_thread::sleep_until(initialized + std::chrono::milliseconds(300));
    const double ms = search(server, "budget review term" + std::to_string(id % 2000));
    first.push_back(ms);
    state.SetIterationTime(ms / 1000);
    std::vector<double> later;
    for (int i = 0; i < 10; ++i) later.push_back(search(server, "roadmap term" + std::to_string((id * 7 + i) % 2000)));
    warm.push_back(percentile(later, 0.5));
  }
  state.counters["first_ms"] = percentile(first, 0.5);
  state.counters["warm_ms"] = percentile(warm, 0.5);
  state.counters["first_vs_warm"] = percentile(first, 0.5) / percentile(warm, 0.5);
}
BENCHMARK(BM_FirstHybridSearch)
    ->Arg(100000)
    ->Arg(300000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3);

}  // namespace
