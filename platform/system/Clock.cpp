#include "platform/system/Clock.hpp"

namespace platform::system {

SystemClock& SystemClock::shared() {
  static SystemClock clock;
  return clock;
}

// Starts at an arbitrary but fixed point: one hour past the monotonic epoch and
// 2026-01-01T00:00:00Z on the wall clock.
ManualClock::ManualClock()
    : monotonicTicks_(std::chrono::duration_cast<Duration>(std::chrono::hours(1)).count()),
      wallTicks_(std::chrono::duration_cast<WallDate::duration>(std::chrono::seconds(1767225600)).count()) {}

MonotonicInstant ManualClock::monotonicNow() const { return MonotonicInstant(Duration(monotonicTicks_.load())); }

WallDate ManualClock::wallNow() const { return WallDate(WallDate::duration(wallTicks_.load())); }

void ManualClock::advance(Duration by) {
  monotonicTicks_ += by.count();
  wallTicks_ += std::chrono::duration_cast<WallDate::duration>(by).count();
}

void ManualClock::setWallDate(WallDate date) { wallTicks_ = date.time_since_epoch().count(); }

}  // namespace platform::system
