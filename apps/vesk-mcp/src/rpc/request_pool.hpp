#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/vesk-mcp/src/rpc/cancellation_token.hpp"

namespace vesk_mcp::rpc {

// The threads that run tool calls: at most a fixed number of workers taking tasks from a
// queue of bounded length, so that a flood of requests costs neither threads nor memory.
// A worker is started only when a task finds no idle one, so a server that is only asked
// to initialize starts none. While the queue is full, submitting waits: the reading thread
// stops reading, and the client's writes block in turn. Overload makes answers slower; it
// never ends the connection.
class RequestPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs tasks on up to `workers` threads, started as tasks need them. When the system gives
  // none at all, each task runs on the thread that submits it.
  RequestPool(std::size_t workers, std::size_t queue_length);
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;
  // Drops the tasks that have not started and joins every worker, so it waits for the tasks
  // still running.
  ~RequestPool();

  // Queues the task, waiting while the queue is full; false, and the task dropped, when the
  // token is cancelled before there is room.
  bool submit(std::function<void()> task, const CancellationToken& token);
  // Waits until no task is queued or running, or until the deadline; true when none is.
  bool wait_idle_until(Clock::time_point deadline);
  // Drops the tasks that have not started; those running go on.
  void discard_queued();

  // The workers started so far.
  std::size_t worker_count();

 private:
  void work();
  // Starts a worker when the queue holds more tasks than there are idle workers to take
  // them; false when none could be started and none runs.
  bool start_worker_if_needed();

  const std::size_t max_workers_;
  const std::size_t queue_length_;
  std::mutex mutex_;
  std::condition_variable work_ready_;       // for workers: a task or the end
  std::condition_variable changed_;          // for submitters and idle waits: a task taken or finished
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  std::size_t running_ = 0;                  // guarded by mutex_
  std::size_t idle_ = 0;                     // workers waiting for a task; guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> workers_;         // guarded by mutex_; joined by the destructor
};

}  // namespace vesk_mcp::rpc
