#pragma once
#include <atomic>
#include <chrono>

namespace platform::system {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using WallDate = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The two clocks the application reads: the monotonic clock for intervals and
// timers, the wall clock for dates that are shown or stored. Everything that waits
// or measures takes a Clock, so that tests can move time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonotonicInstant monotonicNow() const = 0;
  virtual WallDate wallNow() const = 0;
  // True when time only moves through advance(): waiters must not sleep on it.
  virtual bool isManual() const { return false; }
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  MonotonicInstant monotonicNow() const override { return std::chrono::steady_clock::now(); }
  WallDate wallNow() const override { return std::chrono::system_clock::now(); }
  static SystemClock& shared();
};

// A clock that stands still until a test advances it; both readings move together.
class ManualClock final : public Clock {
 public:
  ManualClock();
  MonotonicInstant monotonicNow() const override;
  WallDate wallNow() const override;
  bool isManual() const override { return true; }
  void advance(Duration by);
  void setWallDate(WallDate date);

 private:
  std::atomic<Duration::rep> monotonicTicks_;
  std::atomic<WallDate::duration::rep> wallTicks_;
};

}  // namespace platform::system
