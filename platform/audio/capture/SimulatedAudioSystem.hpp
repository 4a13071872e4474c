#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/audio/capture/AudioSystem.hpp"

namespace platform::audio::capture {

// An audio system made of devices a test describes and input a test feeds: the
// "hardware" delivers exactly the buffers fed to it, on each running procedure's
// queue. Failures of every call can be set per device.
class SimulatedAudioSystem final : public AudioSystem {
 public:
  struct Device {
    std::string uid;
    std::string name;
    // Channels of each input buffer; empty for an output-only device.
    std::vector<std::uint32_t> inputBuffers{1};
    double sampleRate = 48000;
    bool uidReadable = true;
    bool nameReadable = true;
    bool streamConfigurationReadable = true;
  };

  AudioObjectID addDevice(Device device);
  // Unplugs a device: it leaves the list, stops delivering and tells its alive listeners.
  void removeDevice(AudioObjectID device);
  void setDefaultInput(std::optional<AudioObjectID> device);
  void setDefaultOutput(std::optional<AudioObjectID> device);
  // Tells every restart listener that the audio server restarted.
  void restartServer();
  Device* device(AudioObjectID id);

  // Feeds one I/O cycle to every running procedure of the device; each buffer holds
  // interleaved samples with the channel count of the device's matching buffer.
  void feedCycle(AudioObjectID device, const std::vector<std::vector<float>>& buffers);
  // Feeds mono audio as cycles of `framesPerCycle`, copied to every channel of every buffer.
  void feedMono(AudioObjectID device, const std::vector<float>& samples, std::size_t framesPerCycle = 512);
  // Feeds an audio file (WAV and the other formats AudioFile reads) at its own
  // rate; file channel c goes to device channel c modulo the file's channel count.
  // Throws platform::audio::AudioFileError.
  void feedFile(AudioObjectID device, const std::filesystem::path& path, std::size_t framesPerCycle = 512);
  // Waits until every queue with a procedure has run what was fed so far.
  void drain();

  // Failure injection: statuses returned by the next calls (0 for success).
  OSStatus createIOProcStatus = 0;
  OSStatus startStatus = 0;
  OSStatus restartListenerStatus = 0;
  OSStatus defaultOutputStatus = 0;
  OSStatus createTapStatus = 0;
  OSStatus createAggregateStatus = 0;
  OSStatus aliveListenerStatus = 0;
  MicrophonePermission permission = MicrophonePermission::authorized;
  // What the user answers when asked.
  bool grantsAccess = true;
  int accessRequests = 0;

  std::size_t runningProcCount() const;
  std::size_t aliveListenerCount() const;
  std::size_t restartListenerCount() const;
  // Taps and aggregate devices that exist now.
  std::size_t tapCount() const;
  std::vector<AudioObjectID> aggregates() const;
  // The description an aggregate device was made from; nothing for other ids.
  std::optional<AggregateDeviceDescription> aggregateDescription(AudioObjectID device) const;

  std::vector<AudioObjectID> devices() const override;
  std::optional<std::string> deviceUID(AudioObjectID device) const override;
  std::optional<std::string> deviceName(AudioObjectID device) const override;
  std::optional<std::uint32_t> inputStreamCount(AudioObjectID device) const override;
  std::optional<std::vector<std::uint32_t>> inputStreamChannels(AudioObjectID device) const override;
  std::optional<double> nominalSampleRate(AudioObjectID device) const override;
  std::optional<AudioObjectID> defaultInputDevice() const override { return defaultInput_; }
  std::optional<bool> isAlive(AudioObjectID device) const override;
  OSStatus defaultOutputDevice(AudioObjectID& device) const override;
  // A tap is a stereo stream at the rate of the aggregate's main sub-device.
  OSStatus createProcessTap(const ProcessTapDescription& description, AudioObjectID& tap) override;
  OSStatus destroyProcessTap(AudioObjectID tap) override;
  // The aggregate is a device of its own, fed like any other: its input buffers are
  // those of its sub-devices in order, then one stereo buffer per tap.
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
  MicrophonePermission microphonePermission() const override { return permission; }
  void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;

 private:
  struct Proc {
    AudioObjectID device;
    system::SerialQueue* queue;
    IOCallback callback;
    bool running = false;
  };
  struct Listener {
    AudioObjectID device;  // 0 for the restart listeners
    system::MainLoop* loop;
    std::function<void()> callback;
  };
  void notify(AudioObjectID device);

  mutable std::mutex mutex_;
  std::map<AudioObjectID, Device> devices_;
  std::optional<AudioObjectID> defaultInput_;
  std::optional<AudioObjectID> defaultOutput_;
  std::map<AudioObjectID, ProcessTapDescription> taps_;
  std::map<AudioObjectID, AggregateDeviceDescription> aggregates_;
  std::map<IOProcID, Proc> procs_;
  std::map<ListenerID, Listener> listeners_;
  AudioObjectID nextDevice_ = 100;
  std::uint64_t nextID_ = 1;
};

}  // namespace platform::audio::capture
