#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::system {
class MainLoop;
class SerialQueue;
}  // namespace platform::system

namespace platform::audio::capture {

using AudioObjectID = std::uint32_t;
using IOProcID = std::uint64_t;
using ListenerID = std::uint64_t;
// 0 is success; anything else is the backend's failure code.
using OSStatus = std::int32_t;

// One buffer of an I/O cycle: `channelCount` interleaved 32-bit float channels,
// `byteSize` bytes in all. A cycle may carry several buffers (one per stream).
struct AudioBuffer {
  std::uint32_t channelCount = 0;
  const float* data = nullptr;
  std::size_t byteSize = 0;
};

// Called on the procedure's serial queue once per hardware cycle with the input.
using IOCallback = std::function<void(const std::vector<AudioBuffer>& input)>;

enum class MicrophonePermission { notDetermined, restricted, denied, authorized };

// The status of an operation this backend does not offer ('unop').
inline constexpr OSStatus unsupportedOperation = 1970171760;
// A device, tap or sub-device that does not exist ('!dev').
inline constexpr OSStatus badDevice = 560227702;

// A tap on everything the system plays: a stereo mix-down of all processes, none
// excluded. The UUID names it inside an aggregate device.
struct ProcessTapDescription {
  std::string uuid;
  std::string name;
  bool isPrivate = true;
  // Unmuted: the tapped audio still reaches the speakers.
  bool mutesOutput = false;
};

// A device that clocks several devices and taps together: each I/O cycle carries
// the input buffers of the sub-devices in order, then one stereo buffer per tap.
struct AggregateDeviceDescription {
  struct Member {
    std::string uid;  // a device UID, or a tap's UUID
    bool driftCompensation = false;
  };
  std::string name;
  std::string uid;
  std::string mainSubDeviceUID;  // clocks the aggregate
  bool isPrivate = true;
  bool isStacked = false;
  bool tapAutoStart = true;
  std::vector<Member> subDevices;
  std::vector<Member> taps;
};

// The machine's audio devices as the capture code sees them: property reads that
// can fail one by one, I/O procedures delivering input on a serial queue, and
// listeners for a lost device and a restarted audio server. A backend for real
// use sits on PulseAudio; tests use SimulatedAudioSystem.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Every device, inputs and outputs, in the system's order; empty when the list cannot be read.
  virtual std::vector<AudioObjectID> devices() const = 0;
  virtual std::optional<std::string> deviceUID(AudioObjectID device) const = 0;
  virtual std::optional<std::string> deviceName(AudioObjectID device) const = 0;
  // The number of input streams; nothing when the query fails.
  virtual std::optional<std::uint32_t> inputStreamCount(AudioObjectID device) const = 0;
  // The channel count of each input buffer (stream configuration); nothing when the read fails.
  virtual std::optional<std::vector<std::uint32_t>> inputStreamChannels(AudioObjectID device) const = 0;
  virtual std::optional<double> nominalSampleRate(AudioObjectID device) const = 0;
  // The system's default input; nothing when there is none or the read fails.
  virtual std::optional<AudioObjectID> defaultInputDevice() const = 0;
  // Whether the device is still present; nothing when the read fails.
  virtual std::optional<bool> isAlive(AudioObjectID device) const = 0;
  // The system's default output; a failed read returns its status, no device gives id 0.
  virtual OSStatus defaultOutputDevice(AudioObjectID& device) const {
    device = 0;
    return unsupportedOperation;
  }

  // Meeting capture: a tap on all system audio and an aggregate device that
  // delivers it with a microphone. Backends without them refuse.
  virtual OSStatus createProcessTap(const ProcessTapDescription&, AudioObjectID&) { return unsupportedOperation; }
  virtual OSStatus destroyProcessTap(AudioObjectID) { return unsupportedOperation; }
  virtual OSStatus createAggregateDevice(const AggregateDeviceDescription&, AudioObjectID&) {
    return unsupportedOperation;
  }
  virtual OSStatus destroyAggregateDevice(AudioObjectID) { return unsupportedOperation; }

  virtual OSStatus createIOProc(AudioObjectID device, system::SerialQueue& queue, IOCallback callback,
                                IOProcID& procID) = 0;
  virtual OSStatus start(AudioObjectID device, IOProcID procID) = 0;
  virtual OSStatus stop(AudioObjectID device, IOProcID procID) = 0;
  virtual OSStatus destroyIOProc(AudioObjectID device, IOProcID procID) = 0;

  // Listeners run their callback on the main loop.
  virtual OSStatus addServiceRestartListener(system::MainLoop& loop, std::function<void()> callback,
                                             ListenerID& listener) = 0;
  // After it returns the callback is not queued again (one already queued may still run).
  virtual void removeServiceRestartListener(ListenerID) {}
  virtual OSStatus addDeviceAliveListener(AudioObjectID device, system::MainLoop& loop, std::function<void()> callback,
                                          ListenerID& listener) = 0;
  virtual void removeDeviceAliveListener(AudioObjectID device, ListenerID listener) = 0;

  virtual MicrophonePermission microphonePermission() const = 0;
  // Asks the user (when not decided yet); the completion gets the answer, on any thread.
  virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
};

}  // namespace platform::audio::capture
