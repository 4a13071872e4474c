#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/system/Clock.hpp"

namespace platform::system {

class TimerService;

// One action scheduled on a TimerService, owned by whoever scheduled it. Cancelling
// it, or destroying the handle, stops the action for good and waits for a firing
// already under way (unless called from that firing), so the action may use
// anything that outlives the handle. Move-only.
class ScheduledTimer {
 public:
  ScheduledTimer() = default;
  ~ScheduledTimer() { cancel(); }
  ScheduledTimer(ScheduledTimer&& other) noexcept;
  ScheduledTimer& operator=(ScheduledTimer&& other) noexcept;
  ScheduledTimer(const ScheduledTimer&) = delete;
  ScheduledTimer& operator=(const ScheduledTimer&) = delete;

  void cancel();
  // True while the action may still fire.
  bool isScheduled() const;

 private:
  friend class TimerService;
  struct State;
  ScheduledTimer(std::shared_ptr<State> service, std::uint64_t id) : service_(std::move(service)), id_(id) {}
  std::shared_ptr<State> service_;
  std::uint64_t id_ = 0;
};

// Deadlines for work that runs on other threads: watchdogs that cancel a request,
// stall checks of a transfer, time budgets. One thread, started at the first
// schedule, fires every action at its due time on the monotonic clock; actions run
// on that thread, must be short (cancel a token, set a flag, post to a queue) and
// must not throw.
// The service owns its thread and joins it when destroyed; pending actions are
// dropped then. Main-loop timers for the application's own objects stay on
// MainLoop::after, which also runs on a ManualClock.
class TimerService {
 public:
  explicit TimerService(std::string label);
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // The process's service ("vesk.timers"), joined when the process exits.
  static TimerService& shared();

  [[nodiscard]] ScheduledTimer at(MonotonicInstant due, std::function<void()> action);
  [[nodiscard]] ScheduledTimer after(Duration delay, std::function<void()> action);
  // Fires every `period`, first one period from now; a late firing skips the beats it missed.
  [[nodiscard]] ScheduledTimer every(Duration period, std::function<void()> action);

  const std::string& label() const { return label_; }

 private:
  ScheduledTimer schedule(MonotonicInstant due, Duration period, std::function<void()> action);

  std::string label_;
  std::shared_ptr<ScheduledTimer::State> state_;
  std::thread thread_;  // started by the first schedule, joined by the destructor
};

}  // namespace platform::system
