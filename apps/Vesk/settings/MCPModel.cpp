/*
 * Keeps a row of state for each client and the state of one server test, and moves the blocking
 * child processes off the main thread. install and testServer mark their state as running and hand
 * a job to the worker pool; the job posts its result to the main loop, where finishInstall or
 * finishTest clears the mark and stores the text to show. The jobs work on copies of the path and
 * the stop token and leave the rows alone. An installed status comes from reading the clients'
 * files, not from an exit code, so a finished install detects again.
 */
#include "apps/Vesk/settings/MCPModel.hpp"

#include <unistd.h>

#include <utility>
#include <vector>

#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/Directories.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/TaskPool.hpp"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPendingCommandPrefix = "claude mcp add";

// The separator depends on the text so far, so an empty line after some text gives a blank line,
// while empty lines at the very start vanish.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// The result is a view into the argument. Once a first character is found a last one exists too,
// so the length cannot go wrong: for "  ab" and a tab, first is 2, last is 3 and the length is 2.
std::string_view trimmedBlanksAndTabs(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// The first line that is a `claude mcp add` command, without its indentation.
std::optional<std::string> pendingCommandIn(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = trimmedBlanksAndTabs(output.substr(0, end));
    if (line.starts_with(kPendingCommandPrefix)) return std::string(line);
    // Has to come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last line forever.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The kernel's link names the running program whatever the working folder or argv[0], so the
// search beside it does not depend on how the program was started.
std::optional<fs::path> runningExecutable() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
}

}  // namespace

MCPModel::MCPModel(platform::system::MainLoop& loop, MCPModelOptions options)
    : loop_(loop), handshakeTimeLimit_(options.handshakeTimeLimit) {
  // row() uses at(), which throws for a client without a row, so the rows are filled before anyone
  // can ask.
  for (const MCPClient client : allMCPClients) rows_[client] = RowState{};
  const auto executable = options.applicationExecutable ? options.applicationExecutable : runningExecutable();
  if (executable) binaryPath_ = locateBinary(*executable);
}

// The stop must be requested before the members are destroyed: workers_ goes first and joins its
// threads, which could otherwise sit waiting for a child to end by itself.
MCPModel::~MCPModel() { stopRuns_.request_stop(); }

std::optional<fs::path> MCPModel::locateBinary(const fs::path& applicationExecutable) {
  const fs::path candidate = applicationExecutable.parent_path() / "vesk-mcp";
  std::error_code error;
  // access alone is not enough, because X_OK also succeeds for a folder that may be searched.
  if (!fs::is_regular_file(candidate, error) || ::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
  return candidate;
}

void MCPModel::refreshDetection() {
  // Home is asked for on each call, and the files are read on the calling thread.
  const ClientConfigurationPlaces places{platform::system::homeDirectory(), projectFolder_};
  for (const MCPClient client : {MCPClient::codex, MCPClient::opencode, MCPClient::claude}) {
    setDetection(client, detectClient(client, places));
  }
}

void MCPModel::setProjectFolder(std::optional<fs::path> folder) {
  if (folder == projectFolder_) return;
  projectFolder_ = std::move(folder);
  // Called here as well because detection may find the same statuses and stay silent, though the
  // folder itself has changed.
  changed();
  refreshDetection();
}

void MCPModel::setDetection(MCPClient client, const ClientDetection& detected) {
  RowState& row = rows_[client];
  // Only the two detected fields are compared and written, so the output of an install and its
  // pending command survive a refresh.
  if (row.status == detected.status && row.installed == detected.installed) return;
  row.status = detected.status;
  row.installed = detected.installed;
  changed();
}

void MCPModel::install(MCPClient client) {
  if (!binaryPath_) return;
  RowState& row = rows_[client];
  if (row.installing) return;
  // Set before the job is queued, so a second call for this client returns above until
  // finishInstall clears it.
  row.installing = true;
  row.installOutput.reset();
  row.pendingCommand.reset();
  changed();
  // The callback uses this but runs later from the main loop, when the model may be gone, so it is
  // wrapped by guard_.
  auto finish = guard_.guard([this, client](const MCPRunner::CommandResult& result) { finishInstall(client, result); });
  // The path and the token are copied so that the worker reads no member of the model; the loop is
  // held by reference and must outlive the job.
  startOnWorker([&loop = loop_, finish, client, binary = *binaryPath_, stop = stopRuns_.get_token()] {
    // Shared ownership lets the posted callback be copied without copying both outputs.
    auto result = std::make_shared<MCPRunner::CommandResult>(
        MCPRunner::run(binary, {"install", "--client", std::string(rawValue(client)), "--scope", "user"}, stop));
    loop.runOnMain([finish, result]() mutable { finish(*result); });
  });
}

void MCPModel::finishInstall(MCPClient client, const MCPRunner::CommandResult& result) {
  RowState& row = rows_[client];
  row.installing = false;
  row.installFailed = result.exitCode != 0;
  // The newline keeps an unfinished last line of stdout from running into the first line of
  // stderr, where a pending command would no longer start its own line. Trimming removes it again
  // when either side is empty.
  const std::string output = trimmedWhitespace(result.stdout + "\n" + result.stderr);
  std::optional<std::string> pending;
  // A failed run is not searched, so its output is shown whole instead of a command to finish
  // with.
  if (client == MCPClient::claude && result.exitCode == 0) pending = pendingCommandIn(output);
  if (pending) {
    row.installOutput = "Run this in a terminal to finish the user-scope install:";
    row.pendingCommand = std::move(pending);
  } else if (!output.empty() || (client == MCPClient::claude && result.exitCode == 0)) {
    // A claude run that exits with 0 and prints nothing stores an empty text here; the other
    // clients get "Done." in that case. A silent exit with 3 gives "Failed (exit 3)." for any
    // client.
    row.installOutput = output;
  } else {
    row.installOutput =
        result.exitCode != 0 ? "Failed (exit " + std::to_string(result.exitCode) + ")." : std::string("Done.");
  }
  changed();
  // Comes after the row is complete, and calls onChange again only if a status really differs.
  refreshDetection();
}

void MCPModel::testServer() {
  if (!binaryPath_ || testing_) return;
  testing_ = true;
  testResult_.reset();
  changed();
  auto finish = guard_.guard([this](const MCPRunner::HandshakeOutcome& outcome) { finishTest(outcome); });
  startOnWorker(
      [&loop = loop_, finish, binary = *binaryPath_, timeLimit = handshakeTimeLimit_, stop = stopRuns_.get_token()] {
        auto outcome = std::make_shared<MCPRunner::HandshakeOutcome>(MCPRunner::testHandshake(binary, timeLimit, stop));
        loop.runOnMain([finish, outcome]() mutable { finish(*outcome); });
      });
}

void MCPModel::finishTest(const MCPRunner::HandshakeOutcome& outcome) {
  testing_ = false;
  testSucceeded_ = std::holds_alternative<MCPRunner::HandshakeOk>(outcome);
  testResult_ = testResultText(outcome);
  changed();
}

std::string MCPModel::testResultText(const MCPRunner::HandshakeOutcome& outcome) {
  if (const auto* failed = std::get_if<MCPRunner::HandshakeFailed>(&outcome)) return failed->message;
  // The failure was handled above, so the variant can only hold HandshakeOk and get does not
  // throw. Counts of 0, 1 and 5 read "0 tools", "1 tool" and "5 tools".
  const std::int64_t count = std::get<MCPRunner::HandshakeOk>(outcome).toolCount;
  return std::to_string(count) + " tool" + (count == 1 ? "" : "s") + " available \u2713";
}

std::string MCPModel::manualSnippet(MCPClient client) const {
  // The placeholder keeps the snippet complete when no program was found; the user then fills in
  // the path.
  const std::string path = binaryPath_ ? binaryPath_->string() : "/path/to/vesk-mcp";
  switch (client) {
    case MCPClient::claude:
      return joinLines({
          "# User scope (all projects), via the claude CLI:",
          "claude mcp add --scope user vesk -- " + path + " serve",
          "",
          "# Or per project, in <project>/.mcp.json:",
          "{",
          "  \"mcpServers\": {",
          "    \"vesk\": { \"command\": \"" + path + "\", \"args\": [\"serve\"] }",
          "  }",
          "}",
      });
    case MCPClient::opencode:
      return joinLines({
          "// ~/.config/opencode/opencode.json",
          "{",
          "  \"mcp\": {",
          "    \"vesk\": {",
          "      \"type\": \"local\",",
          "      \"command\": [\"" + path + "\", \"serve\"],",
          "      \"enabled\": true",
          "    }",
          "  }",
          "}",
      });
    case MCPClient::codex:
      return joinLines({
          "# ~/.codex/config.toml",
          "[mcp_servers.vesk]",
          "command = \"" + path + "\"",
          "args = [\"serve\"]",
      });
  }
  return {};
}

void MCPModel::startOnWorker(std::function<void()> job) {
  // Created without a lock, since install and testServer call this on the main thread.
  if (!workers_) workers_ = std::make_unique<platform::system::TaskPool>(allMCPClients.size() + 1);
  workers_->submit(std::move(job));
}

void MCPModel::changed() {
  if (onChange) onChange();
}

}  // namespace vesk
