#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::system {

// Joins threads whose owner lets go of them from inside the thread itself (a task
// destroyed by its own last callback), which cannot join itself. It owns the threads
// handed to it and one thread of its own, and joins all of them when destroyed; the
// process's instance at exit.
class ThreadReaper {
 public:
  ThreadReaper();
  ~ThreadReaper();
  ThreadReaper(const ThreadReaper&) = delete;
  ThreadReaper& operator=(const ThreadReaper&) = delete;

  static ThreadReaper& shared();

  // Takes over `thread`, usually the calling thread's own; it is joined once it ends.
  void adopt(std::thread thread);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::thread> adopted_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::system
