#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vesk_mcp::rpc {

// Runs each task on a thread of its own, so that a slow tool call never holds up another
// request, and keeps those threads: finished ones are joined as new tasks come in and when
// the group goes away.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Joins every finished thread. A task still running then cannot be interrupted (a store
  // query has no cancellation point), so its thread is let go; abandoned() tells the owner,
  // which ends the process without running destructors under it.
  ~TaskGroup();

  void spawn(std::function<void()> task);
  // Waits until no task runs or the timeout passes; true when none runs.
  bool wait_idle_for(std::chrono::milliseconds timeout);
  bool abandoned() const;

 private:
  // Shared with the threads, which may outlive the group.
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
  };
  struct Task {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by Shared::mutex
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::list<Task> tasks_;  // guarded by Shared::mutex
};

}  // namespace vesk_mcp::rpc
