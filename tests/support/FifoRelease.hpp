#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vesk::testing {

// For a test that hands a FIFO to code that must refuse it without opening it: should the
// code block on the FIFO all the same (the fault the test looks for), the FIFO's writing
// end is opened and closed once `after` has passed, so the code reads an empty file and the
// test fails instead of hanging; released() then says so. Waits no longer once it goes.
class FifoRelease {
 public:
  FifoRelease(std::filesystem::path fifo, std::chrono::seconds after)
      : thread_([this, fifo = std::move(fifo), after] {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, after, [&] { return finished_; })) return;
          released_ = true;
          const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (writer >= 0) ::close(writer);
        }) {}
  ~FifoRelease() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

  // Whether the writing end was opened: something waited on the FIFO until then.
  bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool released_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

}  // namespace vesk::testing
