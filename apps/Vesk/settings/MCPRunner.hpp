#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

// Runs the MCP program vesk-mcp as a child process, the two ways the AI tools pane
// needs: a plain run (`install`) and the MCP handshake test of `serve`. Both block the
// calling thread for the child's life and keep nothing between calls, so they run on
// worker threads, any number at once; neither throws: every failure is in the result.
class MCPRunner final {
 public:
  MCPRunner() = delete;

  struct CommandResult {
    // The exit code, or the number of the signal that ended the child; -1 when it
    // could not be started.
    std::int32_t exitCode = 0;
    // Both outputs as UTF-8, invalid sequences replaced by U+FFFD.
    std::string stdout;
    // When the child could not be started: "could not launch <path>: <reason>".
    std::string stderr;
  };

  struct HandshakeOk {
    std::int64_t toolCount = 0;
  };
  struct HandshakeFailed {
    std::string message;  // shown to the user as it is
  };
  using HandshakeOutcome = std::variant<HandshakeOk, HandshakeFailed>;

  // How long the handshake's server may run before it is killed.
  static constexpr std::chrono::milliseconds handshakeTimeLimit{10'000};

  // Runs the program (the path as given, never searched for) with the arguments, no
  // shell, in the user's home folder, with no input, for as long as it takes. A
  // non-zero exit is returned, not judged. A stop request (an owner going away) kills
  // the child in either run.
  static CommandResult run(const std::filesystem::path& binaryPath, const std::vector<std::string>& args,
                           std::stop_token stop = {});

  // Starts `<binaryPath> serve`, writes the initialize request, the initialized
  // notification and a tools/list request at once, closes the input and reads the
  // answers: the first answer to the listing settles the outcome. A server still
  // running after `timeLimit` is killed.
  static HandshakeOutcome testHandshake(const std::filesystem::path& binaryPath,
                                        std::chrono::milliseconds timeLimit = handshakeTimeLimit,
                                        std::stop_token stop = {});

  // The handshake's verdict on a server's standard output and standard error
  // (decoded) and its termination status.
  static HandshakeOutcome readHandshake(const std::string& standardOutput, const std::string& standardError,
                                        int terminationStatus);
};

}  // namespace vesk
