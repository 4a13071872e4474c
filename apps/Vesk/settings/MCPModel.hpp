#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "apps/Vesk/settings/MCPClient.hpp"
#include "apps/Vesk/settings/MCPClientDetection.hpp"
#include "apps/Vesk/settings/MCPRunner.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class MainLoop;
class TaskPool;
}  // namespace platform::system

namespace vesk {

struct MCPModelOptions {
  // vesk-mcp is looked for beside this file: the running program's own by default.
  std::optional<std::filesystem::path> applicationExecutable;
  std::chrono::milliseconds handshakeTimeLimit = MCPRunner::handshakeTimeLimit;
};

// The model behind the AI tools pane: finds vesk-mcp beside the application, detects
// for each AI client whether the server is registered in the client's files, runs
// `vesk-mcp install` for a client at the user scope and reads what it printed, runs
// the server's handshake test, and composes each client's manual configuration. It
// writes no file itself: every change is vesk-mcp's, in a child process.
//
// Main thread. The child processes run on the model's own worker threads and their
// results come back to the main loop whole; each change of state calls `onChange`
// (setting a value equal to the current one does not).
class MCPModel {
 public:
  struct RowState {
    std::string status = "Checking\u2026";
    bool installed = false;
    bool installing = false;
    std::optional<std::string> installOutput;
    bool installFailed = false;
    // A shell command the user still has to run to finish a registration.
    std::optional<std::string> pendingCommand;
    bool operator==(const RowState&) const = default;
  };

  explicit MCPModel(platform::system::MainLoop& loop, MCPModelOptions options = {});
  ~MCPModel();
  MCPModel(const MCPModel&) = delete;
  MCPModel& operator=(const MCPModel&) = delete;

  std::function<void()> onChange;

  // All three clients, always.
  const std::map<MCPClient, RowState>& rows() const { return rows_; }
  const RowState& row(MCPClient client) const { return rows_.at(client); }
  bool testing() const { return testing_; }
  const std::optional<std::string>& testResult() const { return testResult_; }
  bool testSucceeded() const { return testSucceeded_; }
  // Where vesk-mcp lies; none when it is not beside the application.
  const std::optional<std::filesystem::path>& binaryPath() const { return binaryPath_; }
  // The project whose files (.mcp.json, opencode.json) detection reads; none until the
  // user chooses one.
  const std::optional<std::filesystem::path>& projectFolder() const { return projectFolder_; }

  // Re-reads the clients' files and updates each row's status and `installed`.
  void refreshDetection();
  // Takes the user's project folder, then detects again.
  void setProjectFolder(std::optional<std::filesystem::path> folder);
  // Starts `vesk-mcp install --client <client> --scope user` and returns at once; does
  // nothing without a program or while that client's install runs.
  void install(MCPClient client);
  // Starts the handshake test and returns at once; does nothing without a program or
  // while a test runs.
  void testServer();
  // The configuration to copy by hand for the client.
  std::string manualSnippet(MCPClient client) const;

  // "<folder of the executable>/vesk-mcp" when that is an executable file.
  static std::optional<std::filesystem::path> locateBinary(const std::filesystem::path& applicationExecutable);
  // "5 tools available ✓" and the like, or the failure's message.
  static std::string testResultText(const MCPRunner::HandshakeOutcome& outcome);

 private:
  void setDetection(MCPClient client, const ClientDetection& detected);
  void finishInstall(MCPClient client, const MCPRunner::CommandResult& result);
  void finishTest(const MCPRunner::HandshakeOutcome& outcome);
  // Hands a blocking job to the model's worker threads.
  void startOnWorker(std::function<void()> job);
  void changed();

  platform::system::MainLoop& loop_;
  std::chrono::milliseconds handshakeTimeLimit_;
  std::map<MCPClient, RowState> rows_;
  bool testing_ = false;
  std::optional<std::string> testResult_;
  bool testSucceeded_ = false;
  std::optional<std::filesystem::path> binaryPath_;
  std::optional<std::filesystem::path> projectFolder_;
  platform::system::LifetimeGuard guard_;
  // Requested when the model goes away: runs in progress kill their child, so that
  // closing the program never waits for a server.
  std::stop_source stopRuns_;
  // Started by the first run; one worker for each run that may overlap (an install per
  // client and the test), so none waits for another. Declared last: joined first.
  std::unique_ptr<platform::system::TaskPool> workers_;
};

}  // namespace vesk
