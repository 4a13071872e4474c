#pragma once
#include <memory>
#include <string>

#include "platform/audio/capture/AudioSystem.hpp"

namespace platform::audio::capture {

// The machine's audio devices through the PulseAudio client API, which PipeWire
// serves too. Sources that are not monitors are the input devices (one input
// stream with the source's channels); sinks are output-only devices; monitor
// sources are left out, since they carry what plays, not what a microphone hears.
// A device's UID is its server name (stable across runs), its name the server's
// description, and its AudioObjectID a number this object gives it for the run.
//
// Reads ask the server each time (nothing is cached), so a device plugged in or
// removed shows at the next call; a read that gets no answer within two seconds
// fails. Capture runs a record stream in the device's own format (32-bit float,
// its rate and channels) and hands each fragment to the procedure's serial queue.
// A removed source tells its alive listeners; when the server comes back after
// going away (a restart), the restart listeners hear it. The microphone counts as
// authorized while the server lets us connect.
class PulseAudioSystem final : public AudioSystem {
 public:
  // Connects as `applicationName` to the server the environment names
  // (PULSE_SERVER, else the session's), never starting one; while none answers it
  // tries again every second.
  explicit PulseAudioSystem(std::string applicationName = "Vesk");
  ~PulseAudioSystem() override;
  PulseAudioSystem(const PulseAudioSystem&) = delete;
  PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

  bool isConnected() const;

  std::vector<AudioObjectID> devices() const override;
  std::optional<std::string> deviceUID(AudioObjectID device) const override;
  std::optional<std::string> deviceName(AudioObjectID device) const override;
  std::optional<std::uint32_t> inputStreamCount(AudioObjectID device) const override;
  std::optional<std::vector<std::uint32_t>> inputStreamChannels(AudioObjectID device) const override;
  std::optional<double> nominalSampleRate(AudioObjectID device) const override;
  std::optional<AudioObjectID> defaultInputDevice() const override;
  std::optional<bool> isAlive(AudioObjectID device) const override;
  // The default sink.
  OSStatus defaultOutputDevice(AudioObjectID& device) const override;
  // A tap is the monitor of the aggregate's main output: what that sink plays.
  OSStatus createProcessTap(const ProcessTapDescription& description, AudioObjectID& tap) override;
  OSStatus destroyProcessTap(AudioObjectID tap) override;
  // Record streams of the sub-devices that are sources (their channels) and of each
  // tap (stereo), all as float at the main output's rate. Each stream's fragments
  // come as a cycle of their own: its buffer filled, the others empty.
  OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) override;
  OSStatus destroyAggregateDevice(AudioObjectID device) override;
  OSStatus createIOProc(AudioObjectID device, system::SerialQueue& queue, IOCallback callback,
                        IOProcID& procID) override;
  OSStatus start(AudioObjectID device, IOProcID procID) override;
  OSStatus stop(AudioObjectID device, IOProcID procID) override;
  OSStatus destroyIOProc(AudioObjectID device, IOProcID procID) override;
  OSStatus addServiceRestartListener(system::MainLoop& loop, std::function<void()> callback,
                                     ListenerID& listener) override;
  void removeServiceRestartListener(ListenerID listener) override;
  OSStatus addDeviceAliveListener(AudioObjectID device, system::MainLoop& loop, std::function<void()> callback,
                                  ListenerID& listener) override;
  void removeDeviceAliveListener(AudioObjectID device, ListenerID listener) override;
  MicrophonePermission microphonePermission() const override;
  void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;

  // Failure codes of this backend (besides PulseAudio's own error numbers).
  static constexpr OSStatus notConnected = -1;
  static constexpr OSStatus unknownDevice = -2;
  static constexpr OSStatus timedOut = -3;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio::capture
