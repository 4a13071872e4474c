/*
 * Logs how long an interval lasted when it is destroyed.
 */
#include "Corvane/Diarizer/Offline/Utils/Signposter.hpp"

#include <cstdio>

namespace corvane {

Signposter::Interval::~Interval() {
  // The level is checked at the end of the interval, through a reference to the signposter's log,
  // so the signposter must outlive it.
  if (!log_.isEnabled(platform::system::LogType::debug)) return;
  const double milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", milliseconds);
  log_.log(platform::system::LogType::debug, name_ + ": " + text + " ms");
}

}  // namespace corvane
