#pragma once
#include <chrono>

namespace corvane {

// Seconds on the monotonic clock from `start` to now, for the timings the library logs.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace corvane
