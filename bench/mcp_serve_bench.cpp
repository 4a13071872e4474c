// vesk-mcp as a client meets it: a real process on a knowledge database of 10,000 sessions
// and 100,000 chunks. Start-up is measured against `vesk-mcp -V` (the same binary loaded
// and ended), tool round trips against `ping` (the protocol floor).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk-core/src/ffi/VeskStore.hpp"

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

// Built once per build folder and reused: writing it takes a while.
const fs::path& fixture_db() {
  static const fs::path path = [] {
    const fs::path db = fs::path(VESK_BENCH_DATA_DIR) / "mcp_bench_10k_sessions_v2.sqlite";
    if (fs::exists(db)) return db;
    fs::create_directories(db.parent_path());
    const fs::path partial = db.string() + ".partial";
    fs::remove(partial);
    auto store = vesk_core::ffi::VeskStore::open(
        partial.string(),
        [](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
          return std::make_unique<ConstantModel>();
        });
    if (!store) throw std::runtime_error(store.error().message);
    auto project = (*store)->create_project("Platform", "Infrastructure work");
    std::uint64_t seed = 42;
    for (int s = 0; s < kSessions; ++s) {
      std::vector<vesk_core::ffi::MeetingSegmentInput> segments;
      for (int c = 0; c < kChunksPerSession; ++c) {
        segments.push_back({c % 2 ? "Speaker 2" : "Speaker 1", c * 30000, c * 30000 + 29000, segment_text(seed), {}});
      }
      auto id = (*store)->record_meeting("Meeting " + std::to_string(s), "2026-01-01T10:00:00Z", "2026-01-01T11:00:00Z",
                                         std::nullopt, segments);
      if (!id) throw std::runtime_error(id.error().message);
      if (s % 3 == 0) (*store)->assign_session(*id, *project);
    }
    auto indexed = (*store)->index_pending((db.parent_path() / "models").string());
    if (!indexed) throw std::runtime_error(indexed.error().message);
    store->reset();
    fs::rename(partial, db);
    return db;
  }();
  return path;
}

// One vesk-mcp process with pipes on both ends.
class Server {
 public:
  explicit Server(std::vector<std::string> args) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), VESK_MCP_BINARY);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    ::close(to_);
    char sink[4096];
    while (::read(from_, sink, sizeof sink) > 0) {
    }
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
  }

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
      if (n <= 0) throw std::runtime_error("server closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

void BM_StartToInitializeAnswer(benchmark::State& state) {
  const std::string db = fixture_db().string();
  for (auto _ : state) {
    const auto start = Clock::now();
    Server server({"serve", "--db", db, "--models", "/nonexistent"});
    server.send(kInitialize);
    benchmark::DoNotOptimize(server.receive());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StartToInitializeAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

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
    const std::string request =
        nlohmann::json{{"jsonrpc", "2.0"}, {"id", id++}, {"method", method}, {"params", params}}.dump();
    const auto start = Clock::now();
    server.send(request);
    const std::string answer = server.receive();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    millis.push_back(elapsed * 1000);
    if (answer.find("\"error\"") != std::string::npos || answer.find("\"isError\":true") != std::string::npos) {
      state.SkipWithError(answer.c_str());
      break;
    }
  }
  std::sort(millis.begin(), millis.end());
  if (millis.empty()) return;
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}

nlohmann::json tool(const std::string& name, nlohmann::json arguments) {
  return {{"name", name}, {"arguments", std::move(arguments)}};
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

}  // namespace
