#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vesk {

// Why a meeting recording could not start; what() is the text the log shows.
class MeetingCaptureError : public std::runtime_error {
 public:
  enum class Kind { coreAudio, fileCreationFailed, alreadyRecording, noInputDevice, converterCreationFailed };

  // "<operation> failed: OSStatus <status>"
  static MeetingCaptureError coreAudio(const std::string& operation, std::int32_t status);
  // "could not create the recording file at <detail>"
  static MeetingCaptureError fileCreationFailed(const std::string& detail);
  static MeetingCaptureError alreadyRecording();
  static MeetingCaptureError noInputDevice();
  static MeetingCaptureError converterCreationFailed();

  Kind kind() const { return kind_; }

 private:
  MeetingCaptureError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

}  // namespace vesk
