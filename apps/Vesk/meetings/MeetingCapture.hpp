#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vesk/meetings/WavStreamWriter.hpp"
#include "platform/audio/capture/AudioSystem.hpp"
#include "platform/system/Clock.hpp"
#include "platform/system/LifetimeGuard.hpp"
#include "platform/system/SerialQueue.hpp"

namespace platform::system {
class MainLoop;
}

namespace vesk {

class MeetingCaptureIO;

// A finished recording: the file, when it ran, and the loudest mono value each
// channel received (full level is 1.0).
struct CaptureResult {
  std::filesystem::path url;
  platform::system::WallDate startedAt;
  platform::system::WallDate endedAt;
  float micPeak = 0;
  float systemPeak = 0;
};

// Records a meeting: everything the system plays (a tap on all system audio) with
// one microphone, through a private aggregate device of the default output, the
// microphone and the tap, into a stereo 16 kHz WAV file in the recordings folder
// (microphone left, system audio right). The device's I/O runs on the serial queue
// "vesk.meeting.io" and feeds the per-recording MeetingCaptureIO; stopping tears
// the devices down, drains the queue and finishes the file. A restart of the audio
// server, or a file that reached the format's size limit, finalizes the recording
// on its own and reports it through `onCaptureLost`; a file that cannot be written
// and a microphone that goes away are reported as they happen.
// Main thread (the I/O queue only touches the per-recording state).
class MeetingCapture {
 public:
  MeetingCapture(platform::audio::capture::AudioSystem& audio, platform::system::MainLoop& loop,
                 std::filesystem::path recordingsDirectory);
  // A recording still running is finalized.
  ~MeetingCapture();
  MeetingCapture(const MeetingCapture&) = delete;
  MeetingCapture& operator=(const MeetingCapture&) = delete;

  // Starts recording from the microphone with this UID (absent or gone: the default
  // input). Throws MeetingCaptureError; the capture stays idle.
  void start(const std::optional<std::string>& micDeviceUID);
  // Finalizes the running recording and returns it; after a recording that ended on
  // its own, returns that one; nothing when there never was one.
  std::optional<CaptureResult> stop();

  bool isRecording() const { return isRecording_; }
  // The file of the running recording.
  const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
  // Called on the main thread after a recording was finalized without `stop`.
  std::function<void(const CaptureResult&)> onCaptureLost;
  // Called on the main thread while recording: the file cannot be written (why, in
  // words: "No space left on device"), or is written again (nothing).
  std::function<void(std::optional<std::string>)> onFileProblem;
  // Called on the main thread while recording when the microphone went away (its
  // name): the recording goes on with the system audio alone.
  std::function<void(const std::string&)> onMicrophoneLost;
  // The recording file's size limits (tests make them small).
  WavStreamWriter::Limits fileLimits;

  // "2026-03-04T09-15-30Z.wav" for that time; a name already taken in `directory`
  // gets "-2", "-3", … before the extension.
  static std::filesystem::path recordingURL(const std::filesystem::path& directory, platform::system::WallDate now);

 private:
  CaptureResult finalize();
  void destroyCoreAudioObjects();
  void installServiceRestartListener();
  void removeServiceRestartListener();
  void watchMicrophone(platform::audio::capture::AudioObjectID device, const std::string& name);
  void stopWatchingMicrophone();
  void handleAudioServerRestart();
  void handleFileFull();
  void endOnItsOwn(const std::string& reason, const std::string& keptLine);

  platform::audio::capture::AudioSystem& audio_;
  platform::system::MainLoop& loop_;
  std::filesystem::path recordingsDirectory_;
  platform::audio::capture::AudioObjectID tapID_ = 0;
  platform::audio::capture::AudioObjectID aggregateID_ = 0;
  std::optional<platform::audio::capture::IOProcID> procID_;
  std::shared_ptr<MeetingCaptureIO> io_;
  std::optional<std::filesystem::path> fileURL_;
  std::optional<platform::system::WallDate> startedAt_;
  bool isRecording_ = false;
  std::optional<platform::audio::capture::ListenerID> restartListener_;
  std::optional<platform::audio::capture::ListenerID> micListener_;
  platform::audio::capture::AudioObjectID micDevice_ = 0;
  std::optional<CaptureResult> lastResult_;
  platform::system::LifetimeGuard guard_;
  // Declared last: joined before the state its jobs touch goes away.
  platform::system::SerialQueue ioQueue_{"vesk.meeting.io"};
};

}  // namespace vesk
