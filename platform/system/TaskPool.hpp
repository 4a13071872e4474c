#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::system {

// A fixed set of worker threads for blocking work (recognition, HTTP requests):
// jobs run in submission order as workers free up. Destruction waits for the
// running jobs, drops the ones not yet started and joins every worker.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threadCount);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> job);
  // Drops the queued jobs, waits for the running ones and ends the threads; jobs
  // submitted afterwards are dropped. The destructor does it too.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::system
