#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"
#include "platform/system/Clock.hpp"

namespace vesk {

// A meeting recording's state: idle, or recording since a wall-clock date, and what
// goes wrong with the recording now.
struct MeetingState {
  std::optional<platform::system::WallDate> recordingSince;
  // Why its file cannot be written ("No space left on device"), while it cannot.
  std::optional<std::string> fileProblem = {};
  // The microphone that went away: the recording goes on with the system audio alone.
  std::optional<std::string> lostMicrophone = {};
  bool isRecording() const { return recordingSince.has_value(); }
  bool operator==(const MeetingState&) const = default;
};

// A finished recording that no meeting has been stored from yet.
struct UnprocessedRecording {
  enum class Status {
    processing,  // being processed now
    waiting,     // the last attempt failed; it is tried again on its own
    failed,      // the last attempt failed; it is tried again at the next start
  };
  std::filesystem::path path;
  std::string title;  // the meeting's title, "Meeting 2026-03-04 10:15"
  platform::system::WallDate startedAt;
  Status status = Status::processing;
  // Why the last attempt failed.
  std::optional<std::string> cause;
  // The last attempt failed for want of models: it is tried again once they come.
  bool waitingForModels = false;
  bool operator==(const UnprocessedRecording&) const = default;
};

// What the status menu and the library window use of the meeting controller. Main thread.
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
  // Newest first, as last read from the store (never on the main thread); empty on any
  // failure.
  virtual std::vector<MeetingRecord> recentMeetings(std::uint32_t limit) = 0;
  // Reads the recent meetings again in the background; the listener hears when they change.
  virtual void refreshRecentMeetings() {}
  virtual void setOnRecentMeetingsChange(std::function<void()>) {}
  // The meeting's transcript, or none on a failure, to `done` on the main thread.
  virtual void transcript(std::int64_t id, std::function<void(std::optional<std::string>)> done) = 0;

  // Recordings no meeting was stored from yet, oldest first: nothing the user
  // recorded is out of the library window's sight.
  virtual std::vector<UnprocessedRecording> unprocessedRecordings() const { return {}; }
  // One listener; called after every change of `unprocessedRecordings`.
  virtual void setOnUnprocessedChange(std::function<void()>) {}
  // Models have come (the recognizer loaded): recordings that failed for want of
  // them are tried again now.
  virtual void modelsBecameAvailable() {}
};

}  // namespace vesk
