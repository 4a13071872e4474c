#pragma once
#include <chrono>

namespace corvane {

// Seconds on the monotonic clock from `start` to now, for the timings the library logs.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A monotonic-clock duration in milliseconds, for stage timings in log lines.
inline double millisecondsOf(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace corvane
