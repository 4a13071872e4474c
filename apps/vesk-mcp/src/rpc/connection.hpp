#pragma once
#include <cstddef>
#include <expected>
#include <functional>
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

// How many tool calls run at once, and how many more wait for a worker before reading stops.
inline constexpr std::size_t kRequestWorkers = 4;
inline constexpr std::size_t kQueuedRequests = 64;

struct Ended {
  EndReason reason;
  // Requests were still queued or running when the drain period ended: their answers are
  // dropped, the queued ones never start, and the running ones finish before the running
  // service goes away.
  bool unfinished_requests;
};

class ConnectionState;
class RequestPool;

// A connection past its handshake, reading on a thread of its own and running tool calls on
// a bounded pool. When the system gives no thread (a process limit reached), `wait()` reads
// and answers on its caller's thread instead, one request after another.
class RunningService {
 public:
  RunningService(RunningService&&) noexcept;
  RunningService& operator=(RunningService&&) noexcept;
  // Stops reading and joins every thread: the reader, then the pool's workers, after the
  // tool calls they are running.
  ~RunningService();

  // Blocks until the input ends (then waits up to 5 s for requests in progress) or the token
  // is cancelled (up to 2 s). Call it once.
  std::expected<Ended, TaskError> wait();

 private:
  friend std::expected<RunningService, InitError> serve(std::shared_ptr<McpHandler>, int, int, CancellationToken);
  using Outcome = std::expected<Ended, TaskError>;
  RunningService(std::shared_ptr<ConnectionState> state, std::unique_ptr<RequestPool> pool,
                 std::shared_ptr<Outcome> outcome, std::function<void()> serving);

  std::shared_ptr<ConnectionState> state_;
  std::unique_ptr<RequestPool> pool_;
  std::shared_ptr<Outcome> outcome_;  // written by the serving loop before it ends
  std::thread reader_;                // runs the serving loop, when it could be started
  std::function<void()> serve_here_;  // the serving loop for `wait()` to run, when it could not
};

// JSON-RPC 2.0 over newline-delimited lines: reads `input_fd`, writes only protocol messages
// to `output_fd`. Returns once the client's initialize request has been answered.
std::expected<RunningService, InitError> serve(std::shared_ptr<McpHandler> handler, int input_fd, int output_fd,
                                               CancellationToken token);

}  // namespace vesk_mcp::rpc
