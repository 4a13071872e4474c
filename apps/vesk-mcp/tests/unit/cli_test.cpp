// The program as a user runs it: argv in, exit status and both outputs out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "apps/common/MCPHandshake.hpp"
#include "apps/vesk-mcp/src/rpc/message.hpp"
#include "apps/vesk-mcp/src/server/vesk_service.hpp"
#include "apps/vesk-mcp/tests/support/child_process.hpp"
#include "apps/vesk-mcp/tests/support/fixture_db.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk_mcp::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The handshake the settings window sends, pinned against the server here.
constexpr std::string_view kHandshake = vesk::kMCPHandshakePayload;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A line sent and the start of the answer it gets; a notification or a client's answer gets
// none, and is logged on standard error instead.
struct AnsweredLine {
  std::string line;
  std::string answer;       // empty: no answer
  std::string logged = {};  // a line standard error holds then
};

// Serves the lines as one input (the last without its line feed when asked) and checks
// that each is answered in turn, or logged; the run, for what else the test checks.
ChildResult expect_answers(const std::vector<AnsweredLine>& cases, bool last_line_feed = true) {
  std::string input;
  std::vector<std::string> answers;
  for (const AnsweredLine& c : cases) {
    input += c.line + "\n";
    if (!c.answer.empty()) answers.push_back(c.answer);
  }
  if (!last_line_feed) input.pop_back();
  vesk::testing::TempDir home;
  const ChildResult result = run_child(vesk_mcp_binary(), {{"serve"}, {{"HOME", home.path().string()}}, {}, input});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto out = lines_of(result.out);
  EXPECT_EQ(out.size(), answers.size()) << result.out.substr(0, 2000);
  for (std::size_t k = 0; k < std::min(out.size(), answers.size()); ++k) {
    EXPECT_THAT(out[k], StartsWith(answers[k])) << "answer " << k;
  }
  const auto err = lines_of(result.err);
  for (const AnsweredLine& c : cases) {
    if (!c.logged.empty()) {
      EXPECT_THAT(err, ::testing::Contains(c.logged)) << result.err.substr(0, 2000);
    }
  }
  return result;
}

struct UsageCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out_contains;  // empty: standard output stays empty
  std::string err_contains;  // empty: standard error stays empty
};

void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << "vesk-mcp";
  for (const std::string& arg : c.args) *out << ' ' << arg;
}

class CommandLine : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CommandLine, ExitsWithItsStatusAndWritesNothingElse) {
  const UsageCase& c = GetParam();
  vesk::testing::TempDir home, work;
  const ChildResult result = run_child(vesk_mcp_binary(), {c.args, {{"HOME", home.path().string()}}, work.path(), ""});
  EXPECT_EQ(result.exit_code, c.exit_code);
  if (c.out_contains.empty()) {
    EXPECT_EQ(result.out, "");
  } else {
    EXPECT_THAT(result.out, HasSubstr(c.out_contains));
  }
  if (c.err_contains.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_THAT(result.err, HasSubstr(c.err_contains));
  }
  EXPECT_TRUE(fs::is_empty(home.path()));
  EXPECT_TRUE(fs::is_empty(work.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Usage, CommandLine,
    ::testing::Values(UsageCase{{"-V"}, 0, "vesk-mcp 0.1.0\n", ""}, UsageCase{{"--version"}, 0, "vesk-mcp 0.1.0\n", ""},
                      UsageCase{{"--help"}, 0, "Vesk MCP server: search and read your local meeting transcripts", ""},
                      UsageCase{{"-h"}, 0, "--db DB", ""},
                      UsageCase{{"install", "--help"}, 0, "Which client to configure", ""},
                      UsageCase{{"help", "install"}, 0, "Config in the user's home directory (all repos)", ""},
                      UsageCase{{"help"}, 0, "Register this binary as an MCP server with AI coding tools", ""},
                      UsageCase{{"install"}, 2, "", "--client"}, UsageCase{{"install", "--client"}, 2, "", "--client"},
                      UsageCase{{"install", "--client", "Claude"}, 2, "", "Claude"},
                      UsageCase{{"install", "--client", "codex", "--scope", "global"}, 2, "", "global"},
                      UsageCase{{"--bogus"}, 2, "", "--bogus"}, UsageCase{{"serve", "extra"}, 2, "", "extra"},
                      UsageCase{{"unknown-command"}, 2, "", "unknown-command"},
                      UsageCase{{"--client", "claude"}, 2, "", "--client"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return "case" + std::to_string(info.index); });

TEST(CommandLineVersion, IsOneLineOnStandardOutput) {
  const ChildResult result = run_child(vesk_mcp_binary(), {{"-V"}, {}, {}, ""});
  EXPECT_EQ(result.out, "vesk-mcp 0.1.0\n");
}

TEST(Serve, WithoutCommandAnswersTheHandshakeAndNamesTheDefaultDatabase) {
  vesk::testing::TempDir home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"serve"}}) {
    const ChildResult result =
        run_child(vesk_mcp_binary(), {args, {{"HOME", home.path().string()}}, {}, std::string(kHandshake)});
    EXPECT_EQ(result.exit_code, 0);
    const auto out = lines_of(result.out);
    ASSERT_EQ(out.size(), 2u) << result.out;
    EXPECT_THAT(out[0], StartsWith(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05")"));
    EXPECT_THAT(out[1], StartsWith(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"get_transcript")"));
    const std::string db = (home.path() / "Library/Application Support/Vesk/vesk.sqlite").string();
    const std::string models = (home.path() / "Library/Application Support/Vesk/models").string();
    EXPECT_EQ(lines_of(result.err),
              (std::vector<std::string>{
                  "vesk-mcp: serving over stdio, db = " + db,
                  "vesk-mcp: embedding model not found under " + models +
                      " — search runs keyword-only (open the Vesk app once to download the model)",
                  "vesk-mcp: warning: no database at " + db + " — tools will error until the Vesk app has run once"}));
  }
}

TEST(Serve, DatabaseOptionStandsBeforeOrAfterTheCommand) {
  vesk::testing::TempDir dir;
  const std::string db = (dir / "elsewhere.sqlite").string();
  for (const auto& args :
       {std::vector<std::string>{"--db", db, "serve"}, std::vector<std::string>{"serve", "--db", db}}) {
    const ChildResult result = run_child(vesk_mcp_binary(), {args, {}, {}, std::string(kHandshake)});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(lines_of(result.err).at(0), "vesk-mcp: serving over stdio, db = " + db);
  }
}

TEST(Serve, WithoutHomeUsesTheRelativeDefaultPath) {
  const ChildResult result = run_child(vesk_mcp_binary(), {{}, {{"HOME", std::nullopt}}, {}, std::string(kHandshake)});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(lines_of(result.err).at(0),
            "vesk-mcp: serving over stdio, db = Library/Application Support/Vesk/vesk.sqlite");
}

// Hybrid search is announced once the model has loaded (model_cache_test.cpp): a cache
// folder alone was once announced as hybrid search, whatever it held.
TEST(Serve, AModelFolderAloneIsNoHybridSearch) {
  vesk::testing::TempDir dir;
  fs::create_directories(dir / "models" / server::embedding_model_folder());
  const std::string db = (dir / "vesk.sqlite").string();
  const ChildResult result = run_child(
      vesk_mcp_binary(), {{"--db", db, "--models", (dir / "models").string()}, {}, {}, std::string(kHandshake)});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(lines_of(result.err),
            (std::vector<std::string>{
                "vesk-mcp: serving over stdio, db = " + db,
                "vesk-mcp: warning: no database at " + db + " — tools will error until the Vesk app has run once"}));
}

TEST(Serve, InputClosedBeforeInitializeFailsToStart) {
  vesk::testing::TempDir home;
  const ChildResult result = run_child(vesk_mcp_binary(), {{"serve"}, {{"HOME", home.path().string()}}, {}, ""});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  const auto err = lines_of(result.err);
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err[err.size() - 2], "vesk-mcp: failed to start: connection closed: initialize request");
  EXPECT_EQ(err.back(), "Error: connection closed: initialize request");
}

// What stands where the database belongs and is no database file is named in the answer
// to a tool call, with the model cached (the store is then opened at once, to prepare the
// first search) or not, and the program ends with its input. A FIFO once held the call,
// and the program's end, for good; a folder answered "disk I/O error", a link to
// /dev/zero "schema v0 … open the Vesk app once to migrate it".
TEST(Serve, WhatIsNoDatabaseFileIsNamedAndTheProgramEnds) {
  vesk::testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.sqlite").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.sqlite");
  fs::create_symlink("/dev/zero", dir / "zero.sqlite");
  fs::create_directories(dir / "models" / server::embedding_model_folder());
  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_projects","arguments":{}}})"
      "\n";
  for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
           {"fifo.sqlite", "a FIFO"}, {"folder.sqlite", "a folder"}, {"zero.sqlite", "a character device"}}) {
    for (const fs::path& models : {dir / "models", dir / "no-models"}) {
      const std::string db = (dir / name).string();
      ChildRun run{{"serve", "--db", db, "--models", models.string()}, {}, {}, std::string(kHandshake) + call, 3};
      run.time_limit = std::chrono::seconds(60);
      const ChildResult result = run_child(vesk_mcp_binary(), run);
      EXPECT_EQ(result.exit_code, 0) << name << " " << models;
      const auto out = lines_of(result.out);
      ASSERT_EQ(out.size(), 3u) << name << " " << models << ": " << result.out;
      const std::string message = kind == "a folder"
                                      ? "the Vesk database path " + db +
                                            " is a folder: pass the database file inside it instead "
                                            "(--db " +
                                            db + "/vesk.sqlite)"
                                      : "could not open the Vesk database at " + db + ": io error: " + db + " is " +
                                            kind + ", not a database file";
      EXPECT_EQ(out[2], R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":")" + message + R"("}})");
    }
  }
}

// With no thread to be had (the user's process limit reached), the server still reads and
// answers every request, one after another, and ends only when its input does.
TEST(Serve, UnderAProcessLimitAnswersEveryRequestWithoutThreads) {
  vesk::testing::TempDir dir;
  write_fixture_db(dir / "vesk.sqlite");
  // The child may run as another account; it must be able to open the database.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);

  constexpr int calls = 150;
  std::string input(kHandshake);
  for (int id = 10; id < 10 + calls; ++id) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
             R"(,"method":"tools/call","params":{"name":"search_knowledge","arguments":{"query":"budget"}}})"
             "\n";
  }
  input += R"({"jsonrpc":"2.0","id":"ping","method":"ping"})"
           "\n";
  ChildRun run{{"serve", "--db", (dir / "vesk.sqlite").string(), "--models", dir.path().string()},
               // The leak check at exit needs a thread of its own.
               {{"ASAN_OPTIONS", "detect_leaks=0"}},
               {},
               input,
               calls + 3};
  run.process_limit = 1;
  const ChildResult result = run_child(vesk_mcp_binary(), run);
  if (result.exit_code == kNoAccountChange) GTEST_SKIP() << "cannot take the unprivileged account here";

  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto out = lines_of(result.out);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(calls + 3)) << result.err;
  for (int k = 0; k < calls; ++k) {
    const std::string& line = out[static_cast<std::size_t>(k + 2)];
    EXPECT_THAT(line, StartsWith(R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + k) + R"(,"result":{"content")"));
    EXPECT_THAT(line, HasSubstr("Planning sync (meeting"));
  }
  EXPECT_EQ(out.back(), R"({"jsonrpc":"2.0","id":"ping","result":{}})");
  EXPECT_THAT(result.err, Not(HasSubstr("failed")));
}

// Another user's store (root's, here), in a folder the user who runs vesk-mcp may not
// write: SQLite cannot make the log it reads a store through there, and the store is read
// as the file lies.
TEST(Serve, ReadsAnotherUsersStoreInAFolderItMayNotWrite) {
  vesk::testing::TempDir dir;
  const fs::path db = dir / "Vesk" / "vesk.sqlite";
  fs::create_directories(db.parent_path());
  for (const fs::path& level : {dir.path(), db.parent_path()}) fs::permissions(level, fs::perms(0755));
  write_fixture_db(db);
  ChildRun run{{"serve", "--db", db.string(), "--models", (dir / "models").string()},
               {},
               {},
               std::string(kHandshake) +
                   R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_sessions","arguments":{}}})"
                   "\n",
               3};
  run.as_another_user = true;
  const ChildResult result = run_child(vesk_mcp_binary(), run);
  if (result.exit_code == kNoAccountChange) GTEST_SKIP() << "cannot take the unprivileged account here";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto out = lines_of(result.out);
  ASSERT_EQ(out.size(), 3u) << result.out;
  EXPECT_THAT(out[2],
              StartsWith(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"3 session(s))"));
}

// A line past the 4 MiB limit is let go as it arrives and refused, with its id when it is a
// request, and the next line is read as usual; reading one line of tens of megabytes into a
// document once took seconds and several hundred megabytes.
TEST(Serve, LinesPastTheLimitAreRefusedWithoutBeingHeld) {
  constexpr std::size_t limit = 4 * 1024 * 1024;
  const auto request = [](const std::string& id_member, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"search_knowledge","arguments":)" + arguments +
           "}," + id_member + "}";
  };
  // A request of exactly `size` bytes: a ping padded with blanks.
  const auto ping_of_size = [](const std::string& id, std::size_t size) {
    std::string line = R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}";
    line.insert(line.size() - 1, size - line.size(), ' ');
    return line;
  };
  const std::string big = "\"" + std::string(limit, 'a') + "\"";
  std::string ones;
  while (ones.size() < limit) ones += "1,";
  const std::string refused =
      R"x(,"error":{"code":-32600,"message":"Invalid request: longer than 4.19 MB (4194304 bytes)"}})x";
  const std::vector<AnsweredLine> cases = {
      // Before the handshake: refused, and the handshake still works.
      {request(R"("id":"early")", R"({"query":)" + big + "}"), R"({"jsonrpc":"2.0","id":"early")" + refused},
      {std::string(kHandshake.substr(0, kHandshake.find('\n'))), R"({"jsonrpc":"2.0","id":1,"result")"},
      // The id last, as the MCP SDK writes it, after 50 MB of arguments.
      {request(R"("id":7)", R"({"query":")" + std::string(50 * 1024 * 1024, 'q') + R"("})"),
       R"({"jsonrpc":"2.0","id":7)" + refused},
      {request(R"("id":-8.5)", R"({"x":[)" + ones + "1]}"), R"({"jsonrpc":"2.0","id":-8.5)" + refused},
      // An id inside the arguments or inside a text is not the request's.
      {request(R"("id":null)", R"({"id":10,"query":"\"id\":11 )" + std::string(limit, ' ') + R"("})"),
       R"({"jsonrpc":"2.0","id":null)" + refused},
      // The last id is the request's, however its name is written.
      {request(R"("id":8,"\u0069d":18)", R"({"query":)" + big + "}"), R"({"jsonrpc":"2.0","id":18)" + refused},
      // Words that are no JSON at all, which may have been a request.
      {std::string(limit + 1, 'w'), R"({"jsonrpc":"2.0","id":null)" + refused},
      // A notification and a client's answer are owed no answer, nor is a message without
      // an id, whatever its method.
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"x":)" + big + "}}", "",
       "vesk-mcp: ignored a notification: longer than 4.19 MB (4194304 bytes)"},
      {request(R"("ID":9)", R"({"query":)" + big + "}"), ""},
      {R"({"jsonrpc":"2.0","id":5,"result":{"x":)" + big + "}}", "",
       "vesk-mcp: ignored an answer from the client: longer than 4.19 MB (4194304 bytes)"},
      // The limit itself is read as usual, with either line ending; one byte more is not.
      {ping_of_size("12", limit), R"({"jsonrpc":"2.0","id":12,"result":{}})"},
      {ping_of_size("13", limit + 1), R"({"jsonrpc":"2.0","id":13)" + refused},
      {ping_of_size("16", limit) + "\r", R"({"jsonrpc":"2.0","id":16,"result":{}})"},
      {ping_of_size("17", limit + 1) + "\r", R"({"jsonrpc":"2.0","id":17)" + refused},
      {R"({"jsonrpc":"2.0","id":14,"method":"ping"})", R"({"jsonrpc":"2.0","id":14,"result":{}})"},
      // The last line, without a line feed.
      {request(R"("id":15)", R"({"query":)" + big + "}"), R"({"jsonrpc":"2.0","id":15)" + refused},
  };
  const ChildResult result = expect_answers(cases, false);
  // Holding the 50 MB line took several times its size; the limit's buffer is all that is
  // left (the sanitizer build's own overhead included).
  EXPECT_LT(result.peak_memory_kb, 100 * 1024);
}

// Below the line limit a request is bounded by the values it holds: 4 MB of empty arrays
// once made a document of 337 MB, copied several times on its way in, and 2 million zeros
// one of 170 MB. A number beyond a double left a request unanswered, and numbers read as
// ids came back otherwise than written (2^64 as 1.8446744073709552e+19, -0 as 0). A
// notification or a client's answer refused for what it holds was answered with id null;
// and a request with two ids was handled as the last and answered as the first.
TEST(Serve, WhatARequestHoldsIsBoundedAndItsIdComesBackAsWritten) {
  std::string arrays, zeros;
  while (arrays.size() < 4'000'000) arrays += "[],";
  while (zeros.size() < 4'000'000) zeros += "0,";
  const std::string too_many =
      R"(,"error":{"code":-32600,"message":"Invalid request: holds more than 10000 JSON values"}})";
  const std::string long_id = "\"" + std::string(300, 'i') + "\"";
  const std::vector<AnsweredLine> cases = {
      {std::string(kHandshake.substr(0, kHandshake.find('\n'))), R"({"jsonrpc":"2.0","id":1,"result")"},
      // The id last, as the MCP SDK writes it.
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_projects","arguments":{"x":[)" + arrays +
           R"([]]}},"id":"arrays"})",
       R"({"jsonrpc":"2.0","id":"arrays")" + too_many},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"x":[)" + zeros + "0]}}",
       R"({"jsonrpc":"2.0","id":3)" + too_many},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"x":1e400}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid request: holds a number too large to read"}})"},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":18446744073709551616,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0,"result":{}})"},
      {R"({"jsonrpc":"2.0", "id" : 1.50e1 ,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.50e1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"t\u0041","method":"ping"})", R"({"jsonrpc":"2.0","id":"t\u0041","result":{}})"},
      // Within the count: answered.
      {R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"x":[)" + zeros.substr(0, 9990 * 2) + "0]}}",
       R"({"jsonrpc":"2.0","id":9,"result":{}})"},
      // Owed no answer: logged.
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1,"x":[)" + arrays + "[]]}}", "",
       "vesk-mcp: ignored a notification: holds more than 10000 JSON values"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1e400}})", "",
       "vesk-mcp: ignored a notification: holds a number too large to read"},
      {R"({"jsonrpc":"2.0","id":3,"result":{"x":[)" + zeros + "0]}}", "",
       "vesk-mcp: ignored an answer from the client: holds more than 10000 JSON values"},
      // The id it is handled as, the last, however its name is written.
      {R"({"jsonrpc":"2.0","id":1,"\u0069d":2,"method":"ping"})", R"({"jsonrpc":"2.0","id":2,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"id":)" + long_id + R"(,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":)" + long_id + R"(,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"i\u0064":-0,"method":"ping","params":{"x":1e400}})",
       R"({"jsonrpc":"2.0","id":-0,"error":{"code":-32600,"message":"Invalid request: holds a number too large to read"}})"},
  };
  const ChildResult result = expect_answers(cases);
  // The line's buffers and a document of at most the counted values are all that is held
  // (the sanitizer build's own overhead included).
  EXPECT_LT(result.peak_memory_kb, 100 * 1024);
}

// The id of an answer line as written, and what follows it.
std::pair<std::string, std::string> id_and_rest(const std::string& answer) {
  constexpr std::string_view head = R"({"jsonrpc":"2.0","id":)";
  if (!answer.starts_with(head)) return {};
  std::size_t end = std::min(answer.find(R"(,"result":)", head.size()), answer.find(R"(,"error":)", head.size()));
  if (end == std::string::npos) return {};
  return {answer.substr(head.size(), end - head.size()), answer.substr(end)};
}

// Each line a client may write, before the handshake and after it: every one with an id is
// answered once, with that id as written, and none without an id is, whatever its method and
// params. A lone surrogate escape (what JavaScript and Python write for half of a character
// a client cut) is read as U+FFFD, in a query, a method name, a member name or an id, and
// the query is answered. At 6284405 such a line was never answered, 459 of 576 lines
// without an id were answered with id null, a notification's name with an id was answered
// with id null, and a request cut short was never answered.
TEST(Serve, AnswersEachLineWithAnIdOnceWithThatIdAndNoLineWithout) {
  vesk::testing::TempDir dir;
  write_fixture_db(dir / "vesk.sqlite");
  struct Line {
    std::string text;
    std::string id = {};      // as the answer must carry it; empty: owed no answer
    std::string answer = {};  // the start of what follows the id
  };
  const auto search = [](const std::string& id, const std::string& query) {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"method":"tools/call","params":{"name":"search_knowledge","arguments":{"query":")" + query + R"("}}})";
  };
  const auto no_results = [](const std::string& query) {
    return R"(,"result":{"content":[{"type":"text","text":"No results for \")" + query + R"(\". Try broader)";
  };
  const std::string hits = R"(,"result":{"content":[{"type":"text","text":"[1] Planning sync (meeting)";
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string empty_result = R"(,"result":{}})";
  const auto invalid = [](const std::string& why) {
    return R"(,"error":{"code":-32600,"message":"Invalid request)" + why + R"("}})";
  };

  std::vector<Line> lines = {
      // Before the handshake: a notification of any kind is no reason to stop waiting for it.
      {R"({"jsonrpc":"2.0","method":"ping"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":[]})"},
      {R"({"jsonrpc":"2.0","id":"early","method":"ping","params":{"x":"\ud800"}})", R"("early")", empty_result},
      {R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
       R"("init")", R"(,"result":{"protocolVersion":"2025-06-18")"},
      // The issue's lines.
      {search("1", R"(a\ud800b)"), "1", no_results("a" + fffd + "b")},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"x":"\ud800"}})", "3", empty_result},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":[]})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})", "3",
       invalid(": notifications/initialized is a notification and takes no id")},
      // Lone surrogates, high and low, wherever a text stands; pairs and escaped
      // backslashes are no lone surrogates.
      {search(R"("s1")", R"(roadmap\ud800)"), R"("s1")", hits},
      {search(R"("s2")", R"(\udc00roadmap)"), R"("s2")", hits},
      {search(R"("s3")", R"(roadmap \uDBFF)"), R"("s3")", hits},
      {search(R"("s4")", R"(zz\udc00\ud800)"), R"("s4")", no_results("zz" + fffd + fffd)},
      {search(R"("s5")", R"(zz\ud800\ud800\udc00)"), R"("s5")", no_results("zz" + fffd + "\xF0\x90\x80\x80")},
      {search(R"("s6")", R"(zz\ud83d\ude00)"), R"("s6")", no_results("zz\xF0\x9F\x98\x80")},
      {search(R"("s7")", R"(zz\\ud800)"), R"("s7")", no_results(R"(zz\\ud800)")},
      {search(R"("s8")", R"(\ud800)"), R"("s8")", no_results(fffd)},
      {R"({"jsonrpc":"2.0","id":"m1","method":"tools/li\ud800st"})", R"("m1")",
       R"(,"error":{"code":-32601,"message":"tools/li)" + fffd + R"(st"}})"},
      {R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})", R"("\ud800")", empty_result},
      {R"({"jsonrpc":"2.0","id":"x\udfff","method":"ping","params":{"\udfff":"\udfff"}})", R"("x\udfff")",
       empty_result},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"\ud800"}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"\udc00","progress":1}})"},
      // No JSON: answered when the request's id can be read, dropped otherwise.
      {R"({"jsonrpc":"2.0","id":"cut","method":"ping")", R"("cut")",
       R"x(,"error":{"code":-32700,"message":"Parse error: syntax error while parsing object - unexpected end of input; expected '}' (at byte 44)"}})x"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"latin1\",\"method\":\"ping\",\"params\":{\"x\":\"caf\xE9\"}}", R"("latin1")",
       R"x(,"error":{"code":-32700,"message":"Parse error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte (at byte 67)"}})x"},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{)"},
      {"plain words"},
      // Requests that cannot be handled: refused with their id.
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "null", invalid(": its id is neither a number nor a text")},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", "null", invalid(": its id is neither a number nor a text")},
      {R"({"id":"j1","method":"ping"})", R"("j1")", invalid(R"(: its \"jsonrpc\" is not \"2.0\")")},
      {R"({"jsonrpc":"2.0","id":"nm"})", R"("nm")", invalid(": it has no method")},
      {R"({"jsonrpc":"2.0","id":"mt","method":7})", R"("mt")", invalid(": its method is no text")},
      {R"({"jsonrpc":"2.0","id":"ip","method":"tools/call","params":[]})", R"("ip")",
       invalid(": its params are no object")},
      {R"({"jsonrpc":"2.0","id":"nn","method":"tools/call","params":{"arguments":{}}})", R"("nn")",
       invalid(": tools/call needs a text name and arguments that are an object")},
      {"{}", "null", invalid("")},
      // Answers from the client: this server sends no requests, so they get nothing.
      {R"({"jsonrpc":"2.0","id":"a1","result":{}})"},
      {R"({"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a2","error":{"code":1,"message":"x"}})"},
      {R"({"jsonrpc":"2.0","id":"a3","result":{},"error":{"code":1,"message":"x"}})"},
  };
  const std::vector<std::string> notification_names(rpc::kNotificationNames.begin(), rpc::kNotificationNames.end());
  std::vector<std::string> methods(rpc::kRequestNames.begin(), rpc::kRequestNames.end());
  methods.insert(methods.end(), notification_names.begin(), notification_names.end());
  methods.insert(methods.end(), {"tasks/get", "custom/method", "notifications/custom", R"(notifications/\udc00)", "",
                                 R"(tools/li\ud800st)"});
  // A notification of every method, with params of every kind, with and without "jsonrpc"
  // (the cancellations among them name no request of the table, whose answers they would
  // rightly drop).
  const std::vector<std::string> params = {
      "",
      R"(,"params":null)",
      R"(,"params":true)",
      R"(,"params":-1.5)",
      R"(,"params":"\ud800")",
      R"(,"params":[])",
      R"(,"params":[1,{}])",
      R"(,"params":{})",
      R"(,"params":{"requestId":"none","protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"},"name":"search_knowledge","arguments":{"query":"roadmap"}})"};
  for (const std::string& method : methods) {
    for (const std::string& member : params) {
      lines.push_back({R"({"jsonrpc":"2.0","method":")" + method + "\"" + member + "}"});
    }
    lines.push_back({R"({"method":")" + method + "\"}"});
    lines.push_back({R"({"jsonrpc":"1.0","method":")" + method + R"(","params":{}})"});
  }
  // A notification's name with an id: a request, answered with that id.
  int id = 100;
  for (const std::string& name : notification_names) {
    const std::string text = std::to_string(id++);
    lines.push_back({R"({"jsonrpc":"2.0","id":)" + text + R"(,"method":")" + name + "\"}", text,
                     invalid(": " + name + " is a notification and takes no id")});
  }
  lines.push_back({R"({"jsonrpc":"2.0","id":"nc","method":"notifications/custom","params":{}})", R"("nc")",
                   R"(,"error":{"code":-32601,"message":"notifications/custom"}})"});
  lines.push_back({R"({"jsonrpc":"2.0","id":"last","method":"ping"})", R"("last")", empty_result});

  std::string input;
  std::map<std::string, std::vector<std::string>> expected;  // by id, in the order written
  std::size_t notifications = 0;
  for (const Line& line : lines) {
    input += line.text + "\n";
    if (line.id.empty()) {
      ++notifications;
    } else {
      expected[line.id].push_back(line.answer);
    }
  }
  ChildRun run{{"serve", "--db", (dir / "vesk.sqlite").string(), "--models", (dir / "models").string()},
               {},
               {},
               input,
               lines.size() - notifications};
  // An answer missing holds the input open: the program is then stopped, and the missing
  // ids are named below.
  run.time_limit = std::chrono::seconds(60);
  const ChildResult result = run_child(vesk_mcp_binary(), run);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::vector<std::string>> answered;
  for (const std::string& answer : lines_of(result.out)) {
    auto [answer_id, rest] = id_and_rest(answer);
    EXPECT_FALSE(answer_id.empty()) << answer;
    answered[answer_id].push_back(rest);
  }
  for (const auto& [answer_id, answers] : answered) {
    const auto owed = expected.find(answer_id);
    if (owed == expected.end()) {
      ADD_FAILURE() << "answered an id no request had: " << answer_id << answers.front();
      continue;
    }
    EXPECT_EQ(answers.size(), owed->second.size()) << "answers to id " << answer_id;
    for (std::size_t k = 0; k < std::min(answers.size(), owed->second.size()); ++k) {
      EXPECT_THAT(answers[k], StartsWith(owed->second[k])) << "answer to id " << answer_id;
    }
  }
  for (const auto& [owed_id, answers] : expected) EXPECT_TRUE(answered.contains(owed_id)) << "no answer to " << owed_id;
  const auto err = lines_of(result.err);
  for (const std::string_view note :
       {"vesk-mcp: ignored a notification: ping is a request and needs an id",
        "vesk-mcp: ignored a notification: its params are no object",
        "vesk-mcp: ignored a notification: notifications/cancelled needs a requestId that "
        "is a number or a text",
        R"(vesk-mcp: ignored a notification: its "jsonrpc" is not "2.0")",
        "vesk-mcp: ignored a notification: not JSON: syntax error while parsing object key - "
        "unexpected end of input; expected string literal (at byte 62)",
        "vesk-mcp: ignored a line that is not JSON: syntax error while parsing value - "
        "invalid literal (at byte 1)",
        "vesk-mcp: ignored an answer from the client: it has no id",
        "vesk-mcp: ignored an answer from the client: it holds both a result and an error"}) {
    EXPECT_THAT(err, ::testing::Contains(std::string(note))) << result.err.substr(0, 4000);
  }
}

// A client that died with the pipe full, or one that never reads: once the input has ended,
// the answers that find no room are given up and the program ends as usual, over pipes and
// over the socket pairs the clients that run on Node give it. At 6284405 it waited to write
// for good.
TEST(Serve, EndsAfterItsInputEndsWhenItsAnswersAreNeverRead) {
  vesk::testing::TempDir home;
  std::string input(kHandshake);
  for (int id = 10; id < 400; ++id) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
             R"(,"method":"tools/list"})"
             "\n";
  }
  for (const bool sockets : {false, true}) {
    ChildRun run{{"serve"}, {{"HOME", home.path().string()}}, {}, input};
    run.socket_stdio = sockets;
    run.leave_output_unread = true;
    run.time_limit = std::chrono::seconds(60);
    const ChildResult result = run_child(vesk_mcp_binary(), run);
    EXPECT_EQ(result.exit_code, 0) << (sockets ? "sockets" : "pipes") << "\n" << result.err;
    EXPECT_THAT(lines_of(result.err),
                ::testing::Contains("vesk-mcp: the client hung up its input and read no answer for 5 s: the answers "
                                    "still to come are dropped"))
        << result.err;
    // What the output took before it filled up: the first answers, each whole.
    const auto out = lines_of(result.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_THAT(out[0], StartsWith(R"({"jsonrpc":"2.0","id":1,"result":)"));
    EXPECT_LT(out.size(), 392u);
  }
}

TEST(Install, AllClientsAtUserScopeIgnoreTheDatabaseOption) {
  vesk::testing::TempDir home, work;
  const ChildResult result =
      run_child(vesk_mcp_binary(), {{"install", "--client", "all", "--scope", "user", "--db", "/nowhere/vesk.sqlite"},
                                    {{"HOME", home.path().string()}},
                                    work.path(),
                                    ""});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string self = fs::canonical(vesk_mcp_binary()).string();
  const std::string opencode = (fs::canonical(home.path()) / ".config/opencode/opencode.json").string();
  EXPECT_EQ(
      lines_of(result.out),
      (std::vector<std::string>{"Claude Code (user): user-scope servers are managed by the claude CLI. Run:",
                                "  claude mcp add --scope user vesk -- " + self + " serve",
                                "OpenCode (User scope): wrote mcp server \"vesk\" (" + self + " serve) to " + opencode,
                                "Codex: wrote [mcp_servers.vesk] (command = " + self + ", args = [\"serve\"]) to " +
                                    (home.path() / ".codex/config.toml").string()}));
  EXPECT_TRUE(fs::exists(home / ".codex/config.toml"));
  EXPECT_TRUE(fs::is_empty(work.path()));
}

TEST(Install, CodexWithoutScopeRunsAtProjectScope) {
  vesk::testing::TempDir home, work;
  const ChildResult result = run_child(
      vesk_mcp_binary(), {{"install", "--client", "codex"}, {{"HOME", home.path().string()}}, work.path(), ""});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, StartsWith("Codex: MCP servers are configured globally (~/.codex/config.toml); the project "
                                     "scope does not apply.\nCodex: wrote [mcp_servers.vesk]"));
}

TEST(Install, AllGoesOnPastAFailingClientAndReportsItOnStandardError) {
  vesk::testing::TempDir home, work;
  fs::create_directories(home / ".config/opencode");
  { std::ofstream(home / ".config/opencode/opencode.json") << "{ \"mcp\": { } "; }
  const ChildResult result =
      run_child(vesk_mcp_binary(),
                {{"install", "--client", "all", "--scope", "user"}, {{"HOME", home.path().string()}}, work.path(), ""});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.out, StartsWith("Claude Code (user)"));
  EXPECT_THAT(result.out, Not(HasSubstr("OpenCode")));
  EXPECT_THAT(result.out, HasSubstr("Codex: wrote [mcp_servers.vesk]"));
  EXPECT_EQ(result.err, "Error: could not register vesk with 1 of 3 clients\n\nCaused by:\n    OpenCode: " +
                            (home.path() / ".config/opencode/opencode.json").string() +
                            " exists but is not valid JSON — fix or remove it, then re-run install (unexpected end "
                            "of input; expected ',' or '}' at line 1, column 14)\n");
  EXPECT_TRUE(fs::exists(home / ".codex/config.toml"));
}

// The clients' files are UTF-8: a path with other bytes cannot be written into them as it is.
TEST(Install, RefusesABinaryWhosePathIsNotUtf8) {
  vesk::testing::TempDir home, work, programs;
  const fs::path folder = programs / "bin\xff";
  fs::create_directories(folder);
  fs::copy_file(vesk_mcp_binary(), folder / "vesk-mcp");
  fs::permissions(folder / "vesk-mcp", fs::perms::owner_all);
  for (const std::string client : {"claude", "codex"}) {
    const ChildResult result = run_child(
        folder / "vesk-mcp", {{"install", "--client", client}, {{"HOME", home.path().string()}}, work.path(), ""});
    EXPECT_EQ(result.exit_code, 1) << client;
    EXPECT_THAT(result.err, HasSubstr("/bin\uFFFD/vesk-mcp is not valid UTF-8, so no configuration file can name it"))
        << client;
  }
  EXPECT_TRUE(fs::is_empty(home.path()));
  EXPECT_TRUE(fs::is_empty(work.path()));
}

}  // namespace
}  // namespace vesk_mcp::testing
