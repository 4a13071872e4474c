#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "platform/system/SystemLog.hpp"

namespace corvane {

// Named intervals around the offline diarizer's long steps, in the points-of-interest
// category of the subsystem "com.corvane.diarization". The system log has no
// interval records, so an interval becomes one debug record when it ends:
// "<name>: <milliseconds> ms".
class Signposter {
 public:
  Signposter() : log_("com.corvane.diarization", "PointsOfInterest") {}

  // Ends when it goes out of scope, on every path.
  class Interval {
   public:
    ~Interval();
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;

   private:
    friend class Signposter;
    Interval(const platform::system::SystemLog& log, std::string_view name)
        : log_(log), name_(name), start_(std::chrono::steady_clock::now()) {}

    const platform::system::SystemLog& log_;
    std::string name_;
    std::chrono::steady_clock::time_point start_;
  };

  [[nodiscard]] Interval beginInterval(std::string_view name) const { return Interval(log_, name); }

  const platform::system::SystemLog& log() const { return log_; }

 private:
  platform::system::SystemLog log_;
};

}  // namespace corvane
