/*
 * Tests MCPModel from the outside: it starts installs and handshake tests as child processes and
 * publishes their outcome in one row per client. Some tests use the vesk-mcp from the build,
 * others a shell script written beside a pretend application path. Runs end through the main loop,
 * so a test starts one, waits on the row's state and then reads the row. Detection reads
 * configuration files under the temporary HOME and the chosen project, and it updates a row's
 * status without touching the result of an install.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "StandInServer.hpp"
#include "apps/Vesk/settings/MCPModel.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/MainLoop.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::writeStandIn;

// Returns the whole file as bytes, or an empty string when it cannot be opened.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives each test its own HOME, project folder and main loop, along with helpers that build a
// model beside a real or scripted server. The tests hold the model in a local variable, so it is
// gone before the loop and the counter its listener uses.
class MCPModelTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir home;
  vesk::testing::ScopedEnv homeVariable{"HOME", home.path().c_str()};
  vesk::testing::TempDir project;
  platform::system::MainLoop loop;

  // A model that finds vesk-mcp the way the program does: beside its own executable.
  std::unique_ptr<MCPModel> modelBeside(const fs::path& application,
                                        std::chrono::milliseconds timeLimit = vesk::testing::patience) {
    auto model = std::make_unique<MCPModel>(loop, MCPModelOptions{application, timeLimit});
    // Counts notifications, so a test can also show that nothing was published.
    model->onChange = [this] { ++changes; };
    return model;
  }
  // The program Vesk in the build's bin folder, beside the vesk-mcp built with it.
  std::unique_ptr<MCPModel> builtModel() { return modelBeside(testing::builtVeskMcp().parent_path() / "Vesk"); }
  // A stand-in vesk-mcp running `script`, beside a stand-in application of its own.
  std::unique_ptr<MCPModel> standInModel(const std::string& script,
                                         std::chrono::milliseconds timeLimit = vesk::testing::patience) {
    const fs::path folder = home / ("app" + std::to_string(++standIns));
    writeStandIn(folder / "vesk-mcp", script);
    return modelBeside(folder / "Vesk", timeLimit);
  }
  // A failed ASSERT here leaves only this helper. The calling test is marked as failed but runs
  // on.
  void waitFor(const std::function<bool()>& done) { ASSERT_TRUE(loop.runUntil(done)); }
  // Relies on install() setting the installing flag before it returns. Otherwise the wait would
  // end before the run did.
  void installAndWait(MCPModel& model, MCPClient client) {
    model.install(client);
    waitFor([&] { return !model.row(client).installing; });
  }

  int changes = 0;
  int standIns = 0;
};

TEST_F(MCPModelTest, InstallsTheBuiltServerIntoEachClientAndDetectsItFromTheirFiles) {
  auto model = builtModel();
  ASSERT_TRUE(model->binaryPath());
  // The installer's output and the written configuration are compared with the path after symbolic
  // links are resolved, which may differ from the one the model located.
  const std::string path = fs::canonical(*model->binaryPath()).string();
  for (const MCPClient client : allMCPClients) EXPECT_EQ(model->row(client).status, "Checking\u2026");
  model->refreshDetection();
  // Comparing whole rows shows that detection set the status and left the other fields at their
  // defaults.
  MCPModel::RowState notDetected;
  notDetected.status = "Not detected";
  for (const MCPClient client : allMCPClients) EXPECT_EQ(model->row(client), notDetected);

  installAndWait(*model, MCPClient::codex);
  const auto& codex = model->row(MCPClient::codex);
  EXPECT_TRUE(codex.installOutput->starts_with("Codex: wrote [mcp_servers.vesk]")) << *codex.installOutput;
  EXPECT_FALSE(codex.installFailed);
  EXPECT_EQ(codex.status, "Installed (~/.codex/config.toml)");
  EXPECT_TRUE(codex.installed);
  // Looks for the program's path in the file itself, since the status alone would not show which
  // server was registered.
  EXPECT_NE(readFile(home / ".codex/config.toml").find(path), std::string::npos);

  installAndWait(*model, MCPClient::opencode);
  const auto& opencode = model->row(MCPClient::opencode);
  EXPECT_TRUE(opencode.installOutput->starts_with("OpenCode (")) << *opencode.installOutput;
  EXPECT_EQ(opencode.status, "Installed (~/.config/opencode/opencode.json)");

  // Claude Code keeps user-scope servers itself: the user is handed the command.
  installAndWait(*model, MCPClient::claude);
  // Keeps a reference, not a copy. The checks after setProjectFolder() read the updated row
  // through it, so the model must keep its rows in place.
  const auto& claude = model->row(MCPClient::claude);
  EXPECT_EQ(claude.installOutput, "Run this in a terminal to finish the user-scope install:");
  EXPECT_EQ(claude.pendingCommand, "claude mcp add --scope user vesk -- " + path + " serve");
  EXPECT_FALSE(claude.installFailed);
  // The run succeeded, but nothing was written for Claude Code, so the row must not claim an
  // installation.
  EXPECT_EQ(claude.status, "Not detected");

  // A project registration shows once the user chooses that project.
  platform::system::ChildProcessLaunch projectInstall;
  projectInstall.executable = *model->binaryPath();
  projectInstall.arguments = {"install", "--client", "claude", "--scope", "project"};
  // A project-scope install writes into the folder it runs in, so the child is started in the
  // project.
  projectInstall.workingDirectory = project.path();
  ASSERT_EQ(platform::system::runChildProcess(projectInstall)->terminationStatus, 0);
  // Choosing the project runs detection at once. The row is checked without turning the loop.
  model->setProjectFolder(project.path());
  EXPECT_EQ(claude.status, "Installed (./.mcp.json)");
  EXPECT_TRUE(claude.installed);
  EXPECT_EQ(claude.pendingCommand, "claude mcp add --scope user vesk -- " + path + " serve");  // kept by detection
}

TEST_F(MCPModelTest, AFailedInstallShowsWhatTheProgramSaid) {
  std::filesystem::create_directories(home / ".codex");
  // The file is valid TOML, but mcp_servers is a number where the installer needs a table. The
  // install must fail and leave the user's file as it was, which the last check compares in full.
  std::ofstream(home / ".codex/config.toml") << "mcp_servers = 3\n";
  auto model = builtModel();
  installAndWait(*model, MCPClient::codex);
  const auto& codex = model->row(MCPClient::codex);
  EXPECT_TRUE(codex.installFailed);
  EXPECT_TRUE(codex.installOutput->starts_with("Error: ")) << *codex.installOutput;
  EXPECT_NE(codex.installOutput->find("refusing to modify it"), std::string::npos);
  EXPECT_EQ(codex.status, "Not detected");
  EXPECT_EQ(readFile(home / ".codex/config.toml"), "mcp_servers = 3\n");
}

TEST_F(MCPModelTest, ReadsTheOutcomeOfAnInstallFromItsStatusAndOutput) {
  struct Case {
    const char* name;
    MCPClient client;
    std::string script;
    // An empty optional would mean that no output is recorded. A silent success for Claude gives
    // an empty string instead, which is a different value.
    std::optional<std::string> output;
    bool failed;
    std::optional<std::string> pending;
  };
  // Output is trimmed, and when both streams have text, a blank line separates them: "out", then
  // "err". Text replaces the fallback "Done." or "Failed (exit N).". For Claude, a successful run
  // has its command line taken out, without the leading blanks and tab, and a fixed heading shown
  // in its place. A failed run keeps its text as output and offers no command.
  const Case cases[] = {
      {"silent success", MCPClient::codex, "exit 0", "Done.", false, std::nullopt},
      {"silent failure", MCPClient::codex, "exit 3", "Failed (exit 3).", true, std::nullopt},
      {"one confirmation line", MCPClient::opencode, "echo '  OpenCode (User scope): wrote it  '",
       "OpenCode (User scope): wrote it", false, std::nullopt},
      {"both outputs", MCPClient::opencode, "echo out; echo err >&2; exit 2", "out\n\nerr", true, std::nullopt},
      {"claude command", MCPClient::claude,
       "echo 'Run:'; printf '  \\tclaude mcp add --scope user vesk -- /x serve\\n'",
       "Run this in a terminal to finish the user-scope install:", false,
       "claude mcp add --scope user vesk -- /x serve"},
      {"claude silent", MCPClient::claude, "exit 0", "", false, std::nullopt},
      {"claude failure keeps no command", MCPClient::claude,
       "echo '  claude mcp add --scope user vesk -- /x serve'; exit 1", "claude mcp add --scope user vesk -- /x serve",
       true, std::nullopt},
      {"claude silent failure", MCPClient::claude, "exit 1", "Failed (exit 1).", true, std::nullopt},
  };
  for (const Case& each : cases) {
    // A new model per case starts with an untouched row, so no result carries over from the case
    // before.
    auto model = standInModel(each.script);
    installAndWait(*model, each.client);
    const auto& row = model->row(each.client);
    EXPECT_EQ(row.installOutput, each.output) << each.name;
    EXPECT_EQ(row.installFailed, each.failed) << each.name;
    EXPECT_EQ(row.pendingCommand, each.pending) << each.name;
    EXPECT_EQ(row.status, "Not detected") << each.name;  // detection ran after the run
  }
}

TEST_F(MCPModelTest, OneInstallPerClientAtATimeAndDetectionKeepsItsState) {
  const fs::path runs = home / "runs";
  // Each launch appends one line to the file, which makes launches countable. The sleep keeps the
  // run going while the further presses and the detection are checked.
  auto model = standInModel("echo run >> '" + runs.string() + "'; sleep 0.3; echo '  claude mcp add x'");
  model->install(MCPClient::claude);
  waitFor([&] { return model->row(MCPClient::claude).pendingCommand.has_value(); });
  ASSERT_EQ(model->row(MCPClient::claude).pendingCommand, "claude mcp add x");

  model->install(MCPClient::claude);
  // The call before this one starts the second run and clears the first run's output and command.
  // This one finds a run in progress and is ignored, so the file ends with two lines instead of
  // three.
  model->install(MCPClient::claude);
  const auto& row = model->row(MCPClient::claude);
  EXPECT_TRUE(row.installing);
  EXPECT_FALSE(row.installOutput);
  EXPECT_FALSE(row.pendingCommand);
  // Detection during a run may change the status but must leave the installing flag alone, or the
  // button would be enabled too early.
  model->refreshDetection();
  EXPECT_TRUE(row.installing);
  EXPECT_EQ(row.status, "Not detected");
  waitFor([&] { return !row.installing; });
  EXPECT_EQ(readFile(runs), "run\nrun\n");  // two presses while running started nothing

  // The rows already hold what detection finds, so a further pass must not call the listener.
  const int before = changes;
  model->refreshDetection();
  EXPECT_EQ(changes, before);  // nothing new to publish
}

TEST_F(MCPModelTest, TheHandshakeTestOfTheBuiltServer) {
  auto model = builtModel();
  model->testServer();
  EXPECT_TRUE(model->testing());
  // There is no result while a test runs. It appears once testing() turns false.
  EXPECT_FALSE(model->testResult());
  model->testServer();  // ignored while one runs
  waitFor([&] { return !model->testing(); });
  EXPECT_EQ(model->testResult(), "5 tools available \u2713");
  EXPECT_TRUE(model->testSucceeded());

  // The wording is checked without a process: only a count of 1 takes the singular, so 0 reads "0
  // tools".
  EXPECT_EQ(MCPModel::testResultText(MCPRunner::HandshakeOk{1}), "1 tool available \u2713");
  EXPECT_EQ(MCPModel::testResultText(MCPRunner::HandshakeOk{0}), "0 tools available \u2713");
}

TEST_F(MCPModelTest, AServerThatHangsFailsTheTestAtTheTimeLimit) {
  const fs::path folder = home / "hung";
  const auto standIn = testing::writeHungStandIn(folder / "vesk-mcp", "vesk-mcp: stuck");
  // The limit is short because this run uses up all of it: the server does not answer.
  auto model = modelBeside(folder / "Vesk", 500ms);
  model->testServer();
  waitFor([&] { return !model->testing(); });
  ASSERT_TRUE(model->testResult());
  // The result must carry both the failure text and the server's own error line, so the user can
  // see what it was doing when it was stopped.
  testing::expectHungFailure(*model->testResult(), standIn, "No tools/list reply (exit 9)", "vesk-mcp: stuck");
  EXPECT_FALSE(model->testSucceeded());
}

TEST_F(MCPModelTest, ClosingThePaneStopsItsRunsAtOnce) {
  // Each child says it runs, then sleeps far beyond the test's patience: only a stop ends it.
  const fs::path started = home / "started";
  // The shell writes its own process id and then exec replaces it with sleep under the same id.
  // The recorded number is therefore the process that has to be stopped, with no shell in between.
  auto model = standInModel("echo $$ >> '" + started.string() + "'; exec sleep 600");
  model->install(MCPClient::codex);
  model->testServer();
  std::vector<pid_t> children;
  // The file is read from the start on each pass, so the list is emptied first. Two ids mean that
  // both the install and the handshake test are running.
  ASSERT_TRUE(loop.runUntil([&] {
    children.clear();
    std::ifstream lines(started);
    for (pid_t pid = 0; lines >> pid;) children.push_back(pid);
    return children.size() == 2;
  }));
  // Destroying the model must end both children before it returns, since they are looked for right
  // after, without turning the loop.
  model.reset();
  // Signal 0 sends nothing and just asks whether the process exists. An ended child that nobody
  // has waited for still exists, so the model must also have collected them.
  for (pid_t child : children) EXPECT_NE(::kill(child, 0), 0) << "still running: " << child;
}

TEST_F(MCPModelTest, WithoutTheProgramNothingRunsAndSnippetsShowAPlaceholder) {
  // A file with a similar name must not be taken for vesk-mcp.
  writeStandIn(home / "app/not-vesk-mcp", "exit 0");
  auto model = modelBeside(home / "app/Vesk");
  EXPECT_FALSE(model->binaryPath());
  model->install(MCPClient::codex);
  model->testServer();
  EXPECT_FALSE(model->row(MCPClient::codex).installing);
  EXPECT_FALSE(model->testing());
  // Refused calls leave the state as it was and must not notify the listener either.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(model->manualSnippet(MCPClient::codex),
            "# ~/.codex/config.toml\n[mcp_servers.vesk]\ncommand = \"/path/to/vesk-mcp\"\nargs = [\"serve\"]");

  // A vesk-mcp that is no executable file is not taken either.
  std::ofstream(home / "app/vesk-mcp") << "data";
  // The file has the right name but no execute permission, so it is not accepted.
  EXPECT_FALSE(MCPModel::locateBinary(home / "app/Vesk"));
}

TEST_F(MCPModelTest, SnippetsNameTheLocatedProgram) {
  auto model = builtModel();
  // Snippets show the path as it was located, so it is not made canonical here as it is in the
  // install test.
  const std::string path = model->binaryPath()->string();
  EXPECT_EQ(model->manualSnippet(MCPClient::claude),
            "# User scope (all projects), via the claude CLI:\n"
            "claude mcp add --scope user vesk -- " +
                path +
                " serve\n"
                "\n"
                "# Or per project, in <project>/.mcp.json:\n"
                "{\n"
                "  \"mcpServers\": {\n"
                "    \"vesk\": { \"command\": \"" +
                path +
                "\", \"args\": [\"serve\"] }\n"
                "  }\n"
                "}");
  EXPECT_EQ(model->manualSnippet(MCPClient::opencode),
            "// ~/.config/opencode/opencode.json\n{\n  \"mcp\": {\n    \"vesk\": {\n      \"type\": \"local\",\n"
            "      \"command\": [\"" +
                path + "\", \"serve\"],\n      \"enabled\": true\n    }\n  }\n}");
}

}  // namespace
}  // namespace vesk
