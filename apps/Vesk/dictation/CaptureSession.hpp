#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Clock.hpp"

namespace platform::app {
class Workspace;
}
namespace platform::audio::capture {
class AudioSystem;
}

namespace vesk {

class MicCapture;

// The gates a released capture must pass to be transcribed.
struct ReleaseGates {
  // A shorter hold is a tap, not a dictation.
  static constexpr std::chrono::milliseconds minimumHold{300};
  // Fewer samples (0.3 s at 16 kHz) is almost no audio.
  static constexpr std::size_t minimumSamples = 4800;
  // A peak amplitude at or below this is silence.
  static constexpr float silencePeak = 0.00001f;
};

// What one held press captured, ready to be transcribed.
struct CapturedDictation {
  std::vector<float> samples;
  platform::system::MonotonicInstant releaseInstant;
  std::optional<std::string> appContext;
  platform::system::WallDate pressDate;
  platform::system::WallDate releaseDate;
  platform::system::Duration hold{};
};

// One press of the push-to-talk key: when it began, which application was in
// front, and the audio the warm microphone captures while the key is held. At the
// release the gates decide, each with its log line, whether there is anything to
// transcribe. Main thread.
class CaptureSession {
 public:
  CaptureSession(const platform::system::Clock& clock, platform::app::Workspace& workspace, MicCapture& mic,
                 platform::audio::capture::AudioSystem& audio);

  void begin();
  bool isCapturing() const { return pressedAt_.has_value(); }
  // Drops the capture under way without looking at it.
  void abandon();
  // Ends the capture under way and applies the gates; the capture when it passes.
  // A silent capture with the microphone permission granted restarts the engine.
  std::optional<CapturedDictation> end();

 private:
  void reset();

  const platform::system::Clock& clock_;
  platform::app::Workspace& workspace_;
  MicCapture& mic_;
  platform::audio::capture::AudioSystem& audio_;
  std::optional<platform::system::MonotonicInstant> pressedAt_;
  std::optional<platform::system::WallDate> pressedDate_;
  std::optional<std::string> pressedAppContext_;
};

}  // namespace vesk
