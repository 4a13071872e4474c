#pragma once
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "apps/vesk-mcp/src/rpc/cancellation_token.hpp"
#include "apps/vesk-mcp/src/rpc/handler.hpp"

namespace vesk_mcp::rpc {

// The protocol revisions this server speaks, oldest first. The last one has no initialize
// handshake.
inline constexpr std::string_view kSupportedVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                          "2026-07-28"};

// Why serving never got going; `text` follows "vesk-mcp: failed to start: ".
struct InitError {
  std::string text;
};

enum class EndReason { closed, cancelled };

// The connection's reading task died of an unexpected failure.
struct TaskError {
  std::string text;
};

struct Ended {
  EndReason reason;
  // Requests still ran when the drain period ended; their threads were let go.
  bool abandoned_requests;
};

class ConnectionState;
class TaskGroup;

// A connection past its handshake, reading and answering in threads of its own.
class RunningService {
 public:
  RunningService(RunningService&&) noexcept;
  RunningService& operator=(RunningService&&) noexcept;
  ~RunningService();

  // Blocks until the input ends (then waits up to 5 s for requests in progress) or the token
  // is cancelled (up to 2 s).
  std::expected<Ended, TaskError> wait();

 private:
  friend std::expected<RunningService, InitError> serve(std::shared_ptr<McpHandler>, int, int, CancellationToken);
  using Outcome = std::expected<Ended, TaskError>;
  RunningService(std::shared_ptr<ConnectionState> state, std::unique_ptr<TaskGroup> tasks,
                 std::shared_ptr<Outcome> outcome, std::thread reader);

  std::shared_ptr<ConnectionState> state_;
  std::unique_ptr<TaskGroup> tasks_;
  std::shared_ptr<Outcome> outcome_;  // written by the reading thread before it ends
  std::thread reader_;
};

// JSON-RPC 2.0 over newline-delimited lines: reads `input_fd`, writes only protocol messages
// to `output_fd`. Returns once the client's initialize request has been answered.
std::expected<RunningService, InitError> serve(std::shared_ptr<McpHandler> handler, int input_fd, int output_fd,
                                               CancellationToken token);

}  // namespace vesk_mcp::rpc
