#pragma once
// The writer's checkpoint once it stops writing, on a thread of its own: a second after the
// last write, `checkpoint` (run under the store's lock) moves the log into the file, so that
// little of what is stored lives in the log alone while Vesk waits for the next dictation.
// A checkpoint that a reader kept from emptying the log is tried again later, each time after
// twice as long as the last, up to a minute; the next write starts over.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vesk_core::ffi {

class IdleCheckpoint {
 public:
  // `checkpoint` returns whether the log is empty after it.
  explicit IdleCheckpoint(std::function<bool()> checkpoint);
  ~IdleCheckpoint();
  IdleCheckpoint(const IdleCheckpoint&) = delete;
  IdleCheckpoint& operator=(const IdleCheckpoint&) = delete;

  // After a call that wrote; the thread starts at the first.
  void wrote();

  static constexpr std::chrono::seconds kPause{1};
  static constexpr std::chrono::seconds kLongestRetry{60};

 private:
  void run(const std::stop_token& stop);

  std::function<bool()> checkpoint_;
  std::mutex mutex_;
  std::condition_variable_any due_changed_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::chrono::steady_clock::duration retry_ = kPause;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace vesk_core::ffi
