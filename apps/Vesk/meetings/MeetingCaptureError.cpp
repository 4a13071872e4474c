/*
 * Builds the errors that a failed start throws, pairing each kind with its log text in one place,
 * since the constructor is private.
 */
#include "apps/Vesk/meetings/MeetingCaptureError.hpp"

namespace vesk {

// The status is printed as a plain decimal: "AudioDeviceStart" with -50 gives "AudioDeviceStart
// failed: OSStatus -50".
MeetingCaptureError MeetingCaptureError::coreAudio(const std::string& operation, std::int32_t status) {
  return {Kind::coreAudio, operation + " failed: OSStatus " + std::to_string(status)};
}

MeetingCaptureError MeetingCaptureError::fileCreationFailed(const std::string& detail) {
  return {Kind::fileCreationFailed, "could not create the recording file at " + detail};
}

MeetingCaptureError MeetingCaptureError::alreadyRecording() {
  return {Kind::alreadyRecording, "a meeting recording is already in progress"};
}

MeetingCaptureError MeetingCaptureError::noInputDevice() {
  return {Kind::noInputDevice, "no usable microphone input device"};
}

MeetingCaptureError MeetingCaptureError::converterCreationFailed() {
  return {Kind::converterCreationFailed, "could not create the audio converter to 16 kHz"};
}

}  // namespace vesk
