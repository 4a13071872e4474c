// The program never downloads the embedding model: whatever the models folder holds, a
// hub reachable through REGISTRY_URL is never asked, and search falls back to keywords
// when the cached model cannot be loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "apps/vesk-mcp/src/server/vesk_service.hpp"
#include "apps/vesk-mcp/tests/support/child_process.hpp"
#include "apps/vesk-mcp/tests/support/fixture_db.hpp"
#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/TempDir.hpp"
#include "vesk-core/tests/embedding_fixture.hpp"

namespace vesk_mcp::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A hub on 127.0.0.1 that counts every request it receives and has nothing to give.
class CountingHub {
 public:
  CountingHub() {
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.status = 404;
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.start();
  }
  std::string url() const { return server_.baseURL(); }
  std::atomic<int> requests{0};

 private:
  vesk::testing::LocalHttpServer server_;
};

constexpr std::string_view kSearchRoadmap =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"test","version":"0.1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_knowledge","arguments":{"query":"roadmap"}}})"
    "\n";

std::string search_answer(const std::string& out) {
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const auto message = nlohmann::json::parse(out.substr(start, end - start));
    if (message.value("id", 0) == 2) return message.at("result").at("content").at(0).at("text").get<std::string>();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ADD_FAILURE() << "no answer to the search in: " << out;
  return "";
}

// What the snapshot where the program looks for BGE small holds.
enum class Snapshot {
  tokenizer_only,  // a download cut short: the model never came
  whole,           // the tiny model
  unloadable,      // every file, the model's not a model
};

// Writes the tiny model's snapshot as `snapshot` says; returns the models folder.
fs::path write_cached_model(const fs::path& dir, Snapshot snapshot = Snapshot::whole) {
  const fs::path folder = dir / "models" / server::embedding_model_folder();
  vesk_core::testing::write_text(folder / "refs" / "main", "main");
  vesk_core::testing::write_text(folder / "snapshots" / "main" / "tokenizer.json",
                                 vesk_core::testing::tiny_tokenizer_json());
  const fs::path model = folder / "snapshots" / "main" / "onnx" / "model.onnx";
  if (snapshot == Snapshot::whole) vesk_core::testing::write_tiny_bert_model(model);
  if (snapshot == Snapshot::unloadable) vesk_core::testing::write_text(model, "not a model");
  return dir / "models";
}

struct CacheCase {
  const char* name;
  Snapshot snapshot;
  std::string said;  // on standard error after "vesk-mcp: " and the folder, with the search
};

void PrintTo(const CacheCase& c, std::ostream* out) { *out << c.name; }

class ModelCache : public ::testing::TestWithParam<CacheCase> {};

// "roadmap" is a word of the planning meeting only; the dictation is found by its vector
// alone, which needs the loaded model. What the program says of the model is true of the
// folder: a download cut short is one Vesk finishes, a whole model that does not load says
// why, and hybrid search is announced only once the model has loaded.
TEST_P(ModelCache, SearchAsksNoHubAndFallsBackToKeywords) {
  const CacheCase& c = GetParam();
  vesk::testing::TempDir dir;
  write_fixture_db(dir / "vesk.sqlite");
  const fs::path models = write_cached_model(dir.path(), c.snapshot);
  const fs::path folder = models / server::embedding_model_folder();

  CountingHub hub;
  const ChildResult result =
      run_child(vesk_mcp_binary(), {{"serve", "--db", (dir / "vesk.sqlite").string(), "--models", models.string()},
                                    {{"REGISTRY_URL", hub.url()}, {"MODEL_REGISTRY_URL", hub.url()}},
                                    {},
                                    std::string(kSearchRoadmap),
                                    2});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string said = c.said;
  const auto at = said.find("{folder}");
  EXPECT_THAT(result.err, HasSubstr("vesk-mcp: " + said.substr(0, at) + folder.string() + said.substr(at + 8)));
  const bool hybrid = c.snapshot == Snapshot::whole;
  EXPECT_EQ(result.err.find("hybrid search enabled") != std::string::npos, hybrid) << result.err;
  EXPECT_EQ(result.err.find("keyword-only") != std::string::npos, !hybrid) << result.err;
  const std::string answer = search_answer(result.out);
  EXPECT_THAT(answer, StartsWith("[1] Planning sync (meeting"));
  if (hybrid) {
    EXPECT_THAT(answer, HasSubstr("\n[2] Remember to email"));
    EXPECT_THAT(answer, Not(HasSubstr("matched keywords only")));
  } else {
    EXPECT_THAT(answer, Not(HasSubstr("\n[2] ")));
    // The answer says why, as the log does: the client shows no standard error.
    EXPECT_THAT(answer, HasSubstr("\n\nNote: this search matched keywords only (" + said.substr(0, at) +
                                  folder.string() + said.substr(at + 8, said.find_first_of("(—", at) - at - 8)));
  }
  EXPECT_EQ(hub.requests, 0);
  EXPECT_FALSE(fs::exists(folder / "downloading"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelCache,
    ::testing::Values(
        CacheCase{"IncompleteSnapshot", Snapshot::tokenizer_only,
                  "embedding model in {folder} is incomplete (its download has not finished) — search runs "
                  "keyword-only; hybrid search comes back once Vesk has finished the download, which it tries again "
                  "a few seconds after it starts and after each dictation"},
        CacheCase{"CompleteSnapshot", Snapshot::whole, "hybrid search enabled (embedding model cached at {folder})"},
        CacheCase{"UnloadableSnapshot", Snapshot::unloadable,
                  "embedding model cached at {folder} could not be loaded ("}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO where the snapshot's reference belongs is refused unopened: it once held the
// thread that prepares the first search, and with it the program's end, for good.
TEST(ModelCacheFiles, AFifoForTheSnapshotReferenceNeitherBlocksSearchesNorTheEnd) {
  vesk::testing::TempDir dir;
  write_fixture_db(dir / "vesk.sqlite");
  const fs::path models = write_cached_model(dir.path());
  const fs::path reference = models / server::embedding_model_folder() / "refs" / "main";
  fs::remove(reference);
  ASSERT_EQ(::mkfifo(reference.c_str(), 0600), 0);
  ChildRun run{{"serve", "--db", (dir / "vesk.sqlite").string(), "--models", models.string()},
               {},
               {},
               std::string(kSearchRoadmap),
               2};
  run.time_limit = std::chrono::seconds(60);
  const ChildResult result = run_child(vesk_mcp_binary(), run);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(search_answer(result.out), StartsWith("[1] Planning sync (meeting"));
  EXPECT_TRUE(fs::is_fifo(reference));
  EXPECT_THAT(result.err, Not(HasSubstr("hybrid search enabled")));
  EXPECT_THAT(result.err, HasSubstr(" is incomplete (its download has not finished)"));
}

// The program serving `input` over the database in `dir`, the dynamic loader naming on
// standard error every library it maps (LD_DEBUG=files).
ChildResult run_logging_loads(const vesk::testing::TempDir& dir, const fs::path& models, std::string input) {
  ChildResult result =
      run_child(vesk_mcp_binary(), {{"serve", "--db", (dir / "vesk.sqlite").string(), "--models", models.string()},
                                    {{"LD_DEBUG", "files"}},
                                    {},
                                    std::move(input)});
  EXPECT_EQ(result.exit_code, 0);
  return result;
}

// The handshake and a list_projects call: what a client's start costs.
std::string list_projects_input() {
  std::string listing(kSearchRoadmap);
  listing.replace(listing.find(R"("name":"search_knowledge")"), std::string::npos,
                  R"("name":"list_projects","arguments":{}}})"
                  "\n");
  return listing;
}

// ONNX Runtime, Oniguruma and the HTTP and TLS stack come with the embedding runtime. With
// the model cached it loads right after the handshake, on a thread of its own, so that the
// first search finds it ready (or when a search needs it first); without the model it
// never loads, at start or for a search, which ranks by keywords: nor with a model folder
// that holds no whole snapshot (a download cut short). Once, the runtime was loaded only to
// find that there was no model to load.
TEST(EmbeddingRuntime, LoadsForTheFirstSearchOnlyWhenTheModelIsCached) {
  vesk::testing::TempDir dir;
  write_fixture_db(dir / "vesk.sqlite");
  const fs::path models = write_cached_model(dir.path());
  const fs::path cut_short = dir / "cut-short";
  fs::create_directories(cut_short / server::embedding_model_folder() / "snapshots" / "main");
  const std::string at_start = run_logging_loads(dir, dir / "no-models", list_projects_input()).err;
  const ChildResult keyword_only = run_logging_loads(dir, dir / "no-models", std::string(kSearchRoadmap));
  const ChildResult without_snapshot = run_logging_loads(dir, cut_short, std::string(kSearchRoadmap));
  const std::string searching = run_logging_loads(dir, models, std::string(kSearchRoadmap)).err;
  for (const ChildResult* run : {&keyword_only, &without_snapshot}) {
    EXPECT_THAT(search_answer(run->out), StartsWith("[1] Planning sync (meeting"));
  }
  for (const char* library : {"libvesk_text_embedding.so", "libonnxruntime.so", "libonig.so", "libcurl.so"}) {
    EXPECT_THAT(at_start, Not(HasSubstr(library)));
    EXPECT_THAT(keyword_only.err, Not(HasSubstr(library)));
    EXPECT_THAT(without_snapshot.err, Not(HasSubstr(library)));
    EXPECT_THAT(searching, HasSubstr(library));
  }
  for (const char* tls : {"libgnutls.so", "libkrb5.so", "libgssapi_krb5.so"}) {
    EXPECT_THAT(keyword_only.err, Not(HasSubstr(tls)));
    EXPECT_THAT(without_snapshot.err, Not(HasSubstr(tls)));
  }
}

// ICU comes when a text first needs lower-casing or word counts, here a keyword-only
// search's query, and not for the handshake and a listing.
TEST(UnicodeLibrary, LoadsWhenATextFirstNeedsIt) {
  vesk::testing::TempDir dir;
  write_fixture_db(dir / "vesk.sqlite");
  const fs::path no_models = dir / "no-models";
  EXPECT_THAT(run_logging_loads(dir, no_models, list_projects_input()).err, Not(HasSubstr("libicuuc.so")));
  const ChildResult searching = run_logging_loads(dir, no_models, std::string(kSearchRoadmap));
  EXPECT_THAT(searching.err, HasSubstr("libicuuc.so"));
  EXPECT_THAT(search_answer(searching.out), StartsWith("[1] Planning sync (meeting"));
}

}  // namespace
}  // namespace vesk_mcp::testing
