/*
 * Tests the layer that runs vesk-mcp as a child process and reads its answers. testHandshake()
 * launches a server and asks for its tool list, readHandshake() turns the collected output, error
 * text and exit status into an outcome, and run() performs a plain command. The outcome is either
 * a tool count or a message fit to show. Scripts stand in for servers that hang, crash, print
 * garbage or refuse, while one test uses the built server over a real store.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "StandInServer.hpp"
#include "apps/Vesk/settings/MCPRunner.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "apps/common/VeskPaths.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::writeStandIn;

// Gives a success a marker text of its own, so a test that expects a failure prints something
// readable when the run unexpectedly succeeds.
std::string failure(const MCPRunner::HandshakeOutcome& outcome) {
  const auto* failed = std::get_if<MCPRunner::HandshakeFailed>(&outcome);
  return failed ? failed->message : "(succeeded)";
}

TEST(MCPRunnerTest, TheBuiltServerListsItsFiveToolsOverARealStore) {
  vesk::testing::TempDir home;
  vesk::testing::ScopedEnv homeVariable("HOME", home.path().c_str());
  // Asked for after HOME has been replaced, so the store is prepared under the temporary home that
  // the server will also see.
  const VeskPaths paths = VeskPaths::standard();
  std::filesystem::create_directories(paths.applicationDirectory);
  VeskStore::open(paths.store.string())
      ->recordDictation("the budget spreadsheet", std::nullopt, std::nullopt, "2026-01-05T09:00:00Z",
                        "2026-01-05T09:00:01Z", 900);

  // The server runs as a separate process, so it finds the store through its environment and not
  // through any object of this test.
  const auto outcome = MCPRunner::testHandshake(testing::builtVeskMcp());
  ASSERT_TRUE(std::holds_alternative<MCPRunner::HandshakeOk>(outcome)) << failure(outcome);
  EXPECT_EQ(std::get<MCPRunner::HandshakeOk>(outcome).toolCount, 5);
}

TEST(MCPRunnerTest, MisbehavingServersGiveTheirMessagesWithinTheTimeLimit) {
  vesk::testing::TempDir folder;
  // Servers that hang: only the time limit ends the run.
  const auto hung = testing::writeHungStandIn(folder / "hangs", "vesk-mcp: serving over stdio");
  // The server gave no answer, so the message is made from the exit status and what it wrote to
  // its error stream. The limit of 500 ms is always used up here.
  testing::expectHungFailure(failure(MCPRunner::testHandshake(hung, 500ms)), hung, "No tools/list reply (exit 9)",
                             "vesk-mcp: serving over stdio");
  // The shell waits for `sleep`, which keeps the pipes open after the kill: the run
  // ends all the same, while the sleep still runs.
  const auto parent =
      writeStandIn(folder / "hangs-with-a-child", "sleep 120 & echo $! > \"$0.child\"; wait; echo late");
  // Reading until the pipes close would take the full 120 seconds, because the sleep holds them
  // open. The script wrote nothing to its error stream, so the message ends after the status, and
  // "late" must not appear.
  EXPECT_EQ(failure(MCPRunner::testHandshake(parent, 500ms)), "No tools/list reply (exit 9)");
  std::ifstream childFile(parent.string() + ".child");
  if (pid_t child = 0; childFile >> child) {  // none when the limit came first
    // Signal 0 only asks whether the process exists. The sleep must still be there, which shows
    // that the run returned without it, and it is then killed so that it does not outlive the
    // test.
    EXPECT_EQ(::kill(child, 0), 0) << "the run waited for the sleep";
    ::kill(child, SIGKILL);
  }

  // Servers that end by themselves, within a limit no loaded machine reaches.
  struct Case {
    const char* name;
    std::string script;
    std::string message;
  };
  // The first case writes two error lines, of which the first is shown, trimmed. In the second,
  // the bytes that are not UTF-8 are passed over and the id "2" is a string, so nothing answers
  // the listing even though the exit status is 0. The third gives a proper error reply, whose
  // message is shown instead of the status.
  const Case cases[] = {
      {"exits-early", "echo '  vesk-mcp: failed to start: no database  ' >&2; echo 'Error: boom' >&2; exit 1",
       "No tools/list reply (exit 1) \u2014 vesk-mcp: failed to start: no database"},
      {"writes-garbage", R"(printf 'banner\n\377\376{\n{"id":"2","result":{"tools":[]}}\n')",
       "No tools/list reply (exit 0)"},
      {"refuses", R"(echo '{"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}}')",
       "Server error: Method not found"},
  };
  for (const Case& each : cases) {
    // The case name also serves as the script's file name, so each name must be unique and usable
    // in a path.
    const auto program = writeStandIn(folder / each.name, each.script);
    EXPECT_EQ(failure(MCPRunner::testHandshake(program, vesk::testing::patience)), each.message) << each.name;
  }

  EXPECT_EQ(failure(MCPRunner::testHandshake(folder / "missing")),
            "Could not launch the server: No such file or directory");
  writeStandIn(folder / "not-executable", "exit 0");
  // Replaces the whole set of permissions, which takes away the right to execute. The file exists,
  // so the reason differs from that of a missing one.
  std::filesystem::permissions(folder / "not-executable", std::filesystem::perms::owner_read);
  if (::geteuid() != 0) {  // root may execute any file
    EXPECT_EQ(failure(MCPRunner::testHandshake(folder / "not-executable")),
              "Could not launch the server: Permission denied");
  }
}

TEST(MCPRunnerTest, TheFirstSettlingAnswerToTheListingDecides) {
  struct Case {
    const char* name;
    std::string output;
    // Holds a number when the listing should succeed with that many tools, and a text when it
    // should fail with that message.
    std::variant<std::int64_t, std::string> expected;
  };
  const std::string initialized = R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"vesk"}}})";
  // Lines are examined in order until one settles the matter. A reply must be an object whose id
  // is the number 2, so 2.0 matches and "2" does not. A result with tools wins over an error in
  // the same object, while a result without tools lets a later line decide. An error without a
  // text message settles nothing and ends in the general failure.
  const Case cases[] = {
      {"after the initialize answer", initialized + "\n" + R"({"id":2,"result":{"tools":[{},{},{}]}})" + "\n",
       std::int64_t{3}},
      {"empty tool list", R"({"id":2,"result":{"tools":[]}})", std::int64_t{0}},
      {"id 2.0 is the number 2", R"({"id":2.0,"result":{"tools":[1]}})", std::int64_t{1}},
      {"result checked before error", R"({"id":2,"result":{"tools":[1,2]},"error":{"message":"x"}})", std::int64_t{2}},
      {"banner and a bare array skipped", "vesk-mcp ready\n[2]\n\n" + std::string(R"({"id":2,"result":{"tools":[1]}})"),
       std::int64_t{1}},
      {"result without tools passed over",
       std::string(R"({"id":2,"result":{}})") + "\n" + R"({"id":2,"error":{"message":"later"}})",
       std::string("Server error: later")},
      {"error without a message text", R"({"id":2,"error":{"message":7}})",
       std::string("No tools/list reply (exit 0)")},
      {"string id does not match", R"({"id":"2","result":{"tools":[]}})", std::string("No tools/list reply (exit 0)")},
  };
  for (const Case& each : cases) {
    // Works on text alone, so these cases need no process and no time limit.
    const auto outcome = MCPRunner::readHandshake(each.output, "", 0);
    if (const auto* count = std::get_if<std::int64_t>(&each.expected)) {
      ASSERT_TRUE(std::holds_alternative<MCPRunner::HandshakeOk>(outcome)) << each.name << ": " << failure(outcome);
      EXPECT_EQ(std::get<MCPRunner::HandshakeOk>(outcome).toolCount, *count) << each.name;
    } else {
      EXPECT_EQ(failure(outcome), std::get<std::string>(each.expected)) << each.name;
    }
  }
  // Blank lines are skipped and the first line with text is trimmed, so "  first line " appears as
  // "first line".
  EXPECT_EQ(failure(MCPRunner::readHandshake("", "\n\n  first line \nsecond line\n", 1)),
            "No tools/list reply (exit 1) \u2014 first line");
}

TEST(MCPRunnerTest, APlainRunReturnsStatusAndDecodedOutputsFromTheHomeFolder) {
  vesk::testing::TempDir home;
  vesk::testing::ScopedEnv homeVariable("HOME", home.path().c_str());
  // Printing the physical working folder shows where the command was started. The error text holds
  // a valid two-byte character followed by a byte that is not UTF-8, which must come out as one
  // replacement character.
  const auto program = writeStandIn(home / "bin/tool", R"(pwd -P; printf 'caf\303\251 \377\n' >&2; exit 4)");
  const auto result = MCPRunner::run(program, {"install", "--client", "codex"});
  EXPECT_EQ(result.exitCode, 4);
  // pwd -P resolves symbolic links, so the expected home path has to be resolved as well.
  EXPECT_EQ(result.stdout, std::filesystem::canonical(home.path()).string() + "\n");
  EXPECT_EQ(result.stderr, "caf\u00e9 \uFFFD\n");

  const auto missing = MCPRunner::run(home / "nowhere/vesk-mcp", {"install"});
  // A program that cannot be launched gives a result like any other, with status -1 and the reason
  // as error text, so callers need no separate path for it.
  EXPECT_EQ(missing.exitCode, -1);
  EXPECT_EQ(missing.stdout, "");
  EXPECT_EQ(missing.stderr, "could not launch " + (home / "nowhere/vesk-mcp").string() + ": No such file or directory");
}

}  // namespace
}  // namespace vesk
