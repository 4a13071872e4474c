#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::system {

// The end of a program that must not wait on work it can no longer stop (a transfer
// inside a library that offers no way to cancel it): unless disarmed within `grace`,
// it calls `onExpiry` and ends the process with `status` through _exit, without
// destructors or exit handlers. Whatever it cuts short must already be safe to lose:
// files are written aside and renamed when complete, and the store is transactional.
class ExitDeadline {
 public:
  ExitDeadline(std::chrono::milliseconds grace, std::function<void()> onExpiry, int status = 0);
  // Disarms it.
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace platform::system
