#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/capture/AudioSystem.hpp"
#include "platform/system/Clock.hpp"
#include "platform/system/LifetimeGuard.hpp"
#include "platform/system/SerialQueue.hpp"

namespace platform::system {
class MainLoop;
class Timer;
}  // namespace platform::system

namespace vesk {

class MicCaptureError : public std::runtime_error {
 public:
  enum class Kind { coreAudio, noInputDevice, converterCreationFailed };
  static MicCaptureError coreAudio(const std::string& operation, std::int32_t status);
  static MicCaptureError noInputDevice();
  static MicCaptureError converterCreationFailed();

  Kind kind() const { return kind_; }

 private:
  MicCaptureError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

// The always-warm microphone: one input device stays bound and running between
// dictations so a press captures from its first moment. Cycles are ignored unless
// a capture is open; then they are mixed to mono, their peak becomes the level,
// and they are converted to 16 kHz mono float and appended. Re-warms itself 1 s
// after its device disappears or the audio server restarts; when no input can be used
// then, it looks for one every 2 s until one can (a device plugged in or loaded again).
// Main thread, except the I/O block on "vesk.mic.io".
class MicCapture {
 public:
  MicCapture(platform::system::MainLoop& loop, platform::audio::capture::AudioSystem& audio);
  ~MicCapture();
  MicCapture(const MicCapture&) = delete;
  MicCapture& operator=(const MicCapture&) = delete;

  // Binds a device and starts it; returns the milliseconds it took. Throws MicCaptureError.
  double warmUp(bool ignorePinned);
  void teardown();

  bool isWarm() const { return isWarm_; }
  // Why the microphone is not running while it should be: its device went away and
  // none could take its place. Gone once it warms up again.
  const std::optional<std::string>& problem() const { return problem_; }
  // After every change of `problem`.
  std::function<void()> onProblemChange;
  std::optional<std::string> pinnedDeviceUID;
  // The device's name before the first device is bound.
  static constexpr const char* unboundDeviceName = "system default";
  const std::string& activeDeviceName() const { return activeDeviceName_; }
  double boundSampleRate() const { return boundSampleRate_; }
  int boundChannels() const { return boundChannels_; }
  // "<name> — <rate> Hz, <n> ch -> 16000 Hz mono"
  std::string formatSummary() const;

  void beginCapture();
  // The captured 16 kHz mono samples and when the first chunk arrived, if one did.
  std::pair<std::vector<float>, std::optional<platform::system::MonotonicInstant>> endCapture();
  // The linear peak of the latest cycle of an open capture; 0 for silence.
  float currentLevel() const;

  platform::system::SerialQueue& ioQueue() { return ioQueue_; }

 private:
  struct CaptureState;
  struct LevelMeter;
  struct ConverterBox;
  void installRestartListener();
  void installAliveListener();
  void removeAliveListener();
  void handleDeviceAliveChanged();
  void scheduleRewarm(const std::string& reason, bool ignorePinned);
  void performRewarm(const std::string& reason, bool ignorePinned);
  void lookForAnInput();
  void stopLookingForAnInput();
  void setProblem(std::optional<std::string> problem);
  int inputChannelCount(platform::audio::capture::AudioObjectID device) const;

  platform::system::MainLoop& loop_;
  platform::audio::capture::AudioSystem& audio_;
  std::shared_ptr<CaptureState> state_;
  std::shared_ptr<LevelMeter> meter_;
  bool isWarm_ = false;
  std::string activeDeviceName_ = unboundDeviceName;
  platform::audio::capture::AudioObjectID deviceID_ = 0;
  std::optional<platform::audio::capture::IOProcID> procID_;
  double boundSampleRate_ = 0;
  int boundChannels_ = 0;
  std::optional<platform::audio::capture::ListenerID> restartListener_;
  std::optional<platform::audio::capture::ListenerID> aliveListener_;
  platform::audio::capture::AudioObjectID aliveListenerDevice_ = 0;
  bool rewarmScheduled_ = false;
  static constexpr std::chrono::seconds inputLookInterval{2};
  std::shared_ptr<platform::system::Timer> inputLook_;
  bool wantsWarm_ = false;
  std::optional<std::string> problem_;
  platform::system::LifetimeGuard guard_;
  // Last, so that it drains before the state the I/O block touches goes away.
  platform::system::SerialQueue ioQueue_{"vesk.mic.io"};
};

}  // namespace vesk
