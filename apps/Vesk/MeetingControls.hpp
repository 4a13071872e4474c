#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"
#include "platform/system/Clock.hpp"

namespace vesk {

// A meeting recording's state: idle, or recording since a wall-clock date.
struct MeetingState {
  std::optional<platform::system::WallDate> recordingSince;
  bool isRecording() const { return recordingSince.has_value(); }
  bool operator==(const MeetingState&) const = default;
};

// What the status menu uses of the meeting controller. Main thread.
class MeetingControls {
 public:
  virtual ~MeetingControls() = default;
  virtual MeetingState state() const = 0;
  // Finished recordings whose processing has not ended.
  virtual std::int64_t processingCount() const = 0;
  // One listener; called after every state change and when processing starts or ends.
  virtual void setOnStateChange(std::function<void(const MeetingState&)> callback) = 0;
  virtual void startRecording() = 0;
  virtual void stopRecording() = 0;
  // Newest first; empty on any failure.
  virtual std::vector<MeetingRecord> recentMeetings(std::uint32_t limit) = 0;
  virtual std::optional<std::string> transcript(std::int64_t id) = 0;
};

}  // namespace vesk
