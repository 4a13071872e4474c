/*
 * Keeps an audio system in memory, so that capture code can run on made-up devices and hand-fed
 * samples. Devices, taps, aggregates, I/O procedures and listeners sit in tables guarded by one
 * mutex. Samples go in through the feed methods, are cut into cycles and reach the running
 * procedures of a device as tasks on their own queues, and drain waits for those tasks. Queue and
 * main loop calls are made after the mutex is released, because the code they run may call back
 * into this object. Status fields set to a nonzero value make the matching call fail with that
 * value before it changes a table.
 */
#include "platform/audio/capture/SimulatedAudioSystem.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/SerialQueue.hpp"

namespace platform::audio::capture {
namespace {
// The four characters packed into one number, 0x216F626A. It answers an id that is not in its
// table, or a procedure id paired with the wrong device.
constexpr OSStatus badObject = 560947818;  // '!obj'
}

AudioObjectID SimulatedAudioSystem::addDevice(Device device) {
  std::lock_guard lock(mutex_);
  // Devices, taps and aggregates draw from this one counter, so their ids do not collide.
  auto id = nextDevice_++;
  devices_[id] = std::move(device);
  return id;
}

// Stops the device's procedures but leaves them and its listeners in their tables, so their owners
// can still stop, destroy and remove them afterwards.
void SimulatedAudioSystem::removeDevice(AudioObjectID device) {
  {
    std::lock_guard lock(mutex_);
    devices_.erase(device);
    for (auto& [id, proc] : procs_) {
      if (proc.device == device) proc.running = false;
    }
    if (defaultInput_ == device) defaultInput_.reset();
  }
  // Runs outside the block above because notify locks mutex_ itself, and after the erase so that a
  // listener asking isAlive already gets nullopt.
  notify(device);
}

void SimulatedAudioSystem::setDefaultInput(std::optional<AudioObjectID> device) {
  std::lock_guard lock(mutex_);
  // The id is stored without a lookup in devices_, and no listener hears of the change.
  defaultInput_ = device;
}

void SimulatedAudioSystem::setDefaultOutput(std::optional<AudioObjectID> device) {
  std::lock_guard lock(mutex_);
  defaultOutput_ = device;
}

// Restart listeners are stored under device 0, so notifying 0 reaches them and not the listeners
// of a real device.
void SimulatedAudioSystem::restartServer() { notify(0); }

void SimulatedAudioSystem::notify(AudioObjectID device) {
  // Matching listeners are copied out so that runOnMain is called without the lock, and a callback
  // may add or remove listeners. One removed after the copy is still called.
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, listener] : listeners_) {
      if (listener.device == device) targets.push_back(listener);
    }
  }
  for (auto& listener : targets) listener.loop->runOnMain(listener.callback);
}

// Returns the stored entry itself, so a write through the pointer changes what later reads answer.
// The lock ends with the call, and the pointer is good only until the device is erased.
SimulatedAudioSystem::Device* SimulatedAudioSystem::device(AudioObjectID id) {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(id);
  return found == devices_.end() ? nullptr : &found->second;
}

// Hands one cycle to the running procedures of the device, one inner vector per input buffer with
// its channels interleaved. An unknown device is ignored.
void SimulatedAudioSystem::feedCycle(AudioObjectID device, const std::vector<std::vector<float>>& buffers) {
  std::vector<std::uint32_t> channels;
  std::vector<Proc> targets;
  {
    std::lock_guard lock(mutex_);
    auto found = devices_.find(device);
    if (found == devices_.end()) return;
    channels = found->second.inputBuffers;
    for (auto& [id, proc] : procs_) {
      if (proc.device == device && proc.running) targets.push_back(proc);
    }
  }
  // The tasks run after this call may have returned, so they share ownership of one copy of the
  // samples. The buffers given to a callback point into it and must not be kept past the last
  // task.
  auto data = std::make_shared<std::vector<std::vector<float>>>(buffers);
  for (auto& proc : targets) {
    // The task carries its own copy of the callback, so a cycle already queued is still delivered
    // after the procedure is stopped or destroyed.
    proc.queue->async([data, channels, callback = proc.callback] {
      std::vector<AudioBuffer> list;
      for (std::size_t i = 0; i < data->size(); ++i) {
        // A buffer beyond the device's configured ones counts as mono.
        std::uint32_t count = i < channels.size() ? channels[i] : 1;
        // The size is in bytes over all channels: 512 stereo frames are 1024 floats, or 4096
        // bytes.
        list.push_back({count, (*data)[i].data(), (*data)[i].size() * sizeof(float)});
      }
      callback(list);
    });
  }
}

// Plays one mono signal into every input channel of the device. framesPerCycle must be above zero,
// or the loop would not advance.
void SimulatedAudioSystem::feedMono(AudioObjectID device, const std::vector<float>& samples,
                                    std::size_t framesPerCycle) {
  std::vector<std::uint32_t> channels;
  {
    std::lock_guard lock(mutex_);
    auto found = devices_.find(device);
    if (found == devices_.end()) return;
    channels = found->second.inputBuffers;
  }
  for (std::size_t start = 0; start < samples.size(); start += framesPerCycle) {
    // The last cycle may be short: 1000 samples at 480 per cycle give 480, 480 and 40 frames.
    std::size_t frames = std::min(framesPerCycle, samples.size() - start);
    std::vector<std::vector<float>> cycle;
    for (auto count : channels) {
      std::vector<float> buffer(frames * count);
      for (std::size_t f = 0; f < frames; ++f) {
        // Interleaves by frame: in a stereo buffer, sample 7 of the cycle lands at indexes 14 and
        // 15.
        for (std::uint32_t c = 0; c < count; ++c) buffer[f * count + c] = samples[start + f];
      }
      cycle.push_back(std::move(buffer));
    }
    // feedCycle looks the device up again under the lock, so if it is removed midway the remaining
    // cycles are dropped.
    feedCycle(device, cycle);
  }
}

void SimulatedAudioSystem::feedFile(AudioObjectID device, const std::filesystem::path& path,
                                    std::size_t framesPerCycle) {
  std::vector<std::uint32_t> channels;
  {
    std::lock_guard lock(mutex_);
    auto found = devices_.find(device);
    if (found == devices_.end()) return;
    channels = found->second.inputBuffers;
  }
  auto file = AudioFile::openForReading(path);
  auto block = AudioPCMBuffer::create(file.processingFormat(), static_cast<AudioFrameCount>(framesPerCycle));
  if (!block) return;
  std::uint32_t fileChannels = file.processingFormat().channelCount;
  for (;;) {
    file.read(*block);
    // A read that leaves no frames in the block ends the feed; a shorter block makes a shorter
    // cycle.
    std::size_t frames = block->frameLength();
    if (frames == 0) return;
    std::vector<std::vector<float>> cycle;
    std::uint32_t deviceChannel = 0;
    for (auto count : channels) {
      std::vector<float> buffer(frames * count);
      for (std::uint32_t c = 0; c < count; ++c, ++deviceChannel) {
        // deviceChannel runs on across the buffers and wraps over the file's channels. With a
        // stereo file and buffers of 1 and 2 channels, the device gets file channels 0, 1 and 0; a
        // mono file fills them all.
        const float* source = block->floatChannelData()[deviceChannel % fileChannels];
        for (std::size_t f = 0; f < frames; ++f) buffer[f * count + c] = source[f];
      }
      cycle.push_back(std::move(buffer));
    }
    feedCycle(device, cycle);
  }
}

// Waits until the cycles fed so far have been handled: an empty task on a serial queue finishes
// only after those queued before it. Queues of stopped procedures are included, but not those
// whose procedures were all destroyed, so drain before destroying. The set makes a shared queue
// wait once.
void SimulatedAudioSystem::drain() {
  std::set<system::SerialQueue*> queues;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, proc] : procs_) queues.insert(proc.queue);
  }
  // Must run without mutex_, since a callback still in the queue may need it to finish.
  for (auto* queue : queues) queue->sync([] {});
}

std::size_t SimulatedAudioSystem::runningProcCount() const {
  std::lock_guard lock(mutex_);
  return std::count_if(procs_.begin(), procs_.end(), [](const auto& entry) { return entry.second.running; });
}

// Both listener kinds share one table; a nonzero device marks an alive listener, and 0 a restart
// listener.
std::size_t SimulatedAudioSystem::aliveListenerCount() const {
  std::lock_guard lock(mutex_);
  return std::count_if(listeners_.begin(), listeners_.end(),
                       [](const auto& entry) { return entry.second.device != 0; });
}

std::size_t SimulatedAudioSystem::restartListenerCount() const {
  std::lock_guard lock(mutex_);
  return std::count_if(listeners_.begin(), listeners_.end(),
                       [](const auto& entry) { return entry.second.device == 0; });
}

std::size_t SimulatedAudioSystem::tapCount() const {
  std::lock_guard lock(mutex_);
  return taps_.size();
}

std::vector<AudioObjectID> SimulatedAudioSystem::aggregates() const {
  std::lock_guard lock(mutex_);
  std::vector<AudioObjectID> ids;
  for (auto& [id, description] : aggregates_) ids.push_back(id);
  return ids;
}

std::optional<AggregateDeviceDescription> SimulatedAudioSystem::aggregateDescription(AudioObjectID device) const {
  std::lock_guard lock(mutex_);
  auto found = aggregates_.find(device);
  if (found == aggregates_.end()) return std::nullopt;
  return found->second;
}

OSStatus SimulatedAudioSystem::defaultOutputDevice(AudioObjectID& device) const {
  std::lock_guard lock(mutex_);
  // Cleared first, so a failure leaves 0 in device. Having no default output also gives 0 but
  // reports success, so callers must check both.
  device = 0;
  if (defaultOutputStatus != 0) return defaultOutputStatus;
  if (defaultOutput_) device = *defaultOutput_;
  return 0;
}

OSStatus SimulatedAudioSystem::createProcessTap(const ProcessTapDescription& description, AudioObjectID& tap) {
  std::lock_guard lock(mutex_);
  if (createTapStatus != 0) return createTapStatus;
  // A tap gets an id but no entry in devices_, so the device reads answer nullopt for it.
  tap = nextDevice_++;
  taps_[tap] = description;
  return 0;
}

OSStatus SimulatedAudioSystem::destroyProcessTap(AudioObjectID tap) {
  std::lock_guard lock(mutex_);
  // A second destroy of the same tap finds nothing to erase and fails. Aggregates built with the
  // tap keep their buffers.
  return taps_.erase(tap) == 1 ? 0 : badObject;
}

// Builds a device whose buffers are those of its sub-devices, in order, followed by one stereo
// buffer per tap. The members are checked before an id is drawn, so a failure leaves the tables
// and the device argument as they were.
OSStatus SimulatedAudioSystem::createAggregateDevice(const AggregateDeviceDescription& description,
                                                     AudioObjectID& device) {
  std::lock_guard lock(mutex_);
  if (createAggregateStatus != 0) return createAggregateStatus;
  // Compares the stored UID even where uidReadable hides it from deviceUID. It reads devices_ and
  // so relies on the lock taken above.
  auto byUID = [this](const std::string& uid) -> const Device* {
    for (auto& [id, candidate] : devices_) {
      if (candidate.uid == uid) return &candidate;
    }
    return nullptr;
  };
  const Device* main = byUID(description.mainSubDeviceUID);
  if (main == nullptr) return badDevice;
  // The main sub-device supplies only the sample rate; its buffers come in only if it is also
  // listed in subDevices.
  Device aggregate{
      .uid = description.uid, .name = description.name, .inputBuffers = {}, .sampleRate = main->sampleRate};
  for (const auto& member : description.subDevices) {
    const Device* sub = byUID(member.uid);
    if (sub == nullptr) return badDevice;
    // Sub-devices with buffers {1} and {2} plus one tap end up as {1, 2, 2}. Cycles fed to the
    // aggregate must follow this order.
    aggregate.inputBuffers.insert(aggregate.inputBuffers.end(), sub->inputBuffers.begin(), sub->inputBuffers.end());
  }
  for (const auto& member : description.taps) {
    bool known =
        std::any_of(taps_.begin(), taps_.end(), [&](const auto& tap) { return tap.second.uuid == member.uid; });
    if (!known) return badDevice;
    aggregate.inputBuffers.push_back(2);
  }
  device = nextDevice_++;
  // The entry in devices_ lets the feeds, reads and procedures treat the aggregate as an ordinary
  // device, while the one in aggregates_ keeps it out of devices().
  devices_[device] = std::move(aggregate);
  aggregates_[device] = description;
  return 0;
}

OSStatus SimulatedAudioSystem::destroyAggregateDevice(AudioObjectID device) {
  std::lock_guard lock(mutex_);
  // Checked first, so the id of an ordinary device is refused before devices_ is touched. Unlike
  // removeDevice, this tells no alive listeners.
  if (aggregates_.erase(device) == 0) return badObject;
  devices_.erase(device);
  for (auto& [id, proc] : procs_) {
    if (proc.device == device) proc.running = false;
  }
  return 0;
}

std::vector<AudioObjectID> SimulatedAudioSystem::devices() const {
  std::lock_guard lock(mutex_);
  std::vector<AudioObjectID> ids;
  // Private aggregate devices are not listed.
  for (auto& [id, device] : devices_) {
    if (!aggregates_.contains(id)) ids.push_back(id);
  }
  return ids;
}

std::optional<std::string> SimulatedAudioSystem::deviceUID(AudioObjectID device) const {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(device);
  // A device that hides its UID answers like one that does not exist.
  if (found == devices_.end() || !found->second.uidReadable) return std::nullopt;
  return found->second.uid;
}

std::optional<std::string> SimulatedAudioSystem::deviceName(AudioObjectID device) const {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(device);
  if (found == devices_.end() || !found->second.nameReadable) return std::nullopt;
  return found->second.name;
}

// Does not look at streamConfigurationReadable, so the count can be read while inputStreamChannels
// answers nullopt.
std::optional<std::uint32_t> SimulatedAudioSystem::inputStreamCount(AudioObjectID device) const {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(device);
  if (found == devices_.end()) return std::nullopt;
  return static_cast<std::uint32_t>(found->second.inputBuffers.size());
}

std::optional<std::vector<std::uint32_t>> SimulatedAudioSystem::inputStreamChannels(AudioObjectID device) const {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(device);
  if (found == devices_.end() || !found->second.streamConfigurationReadable) return std::nullopt;
  return found->second.inputBuffers;
}

std::optional<double> SimulatedAudioSystem::nominalSampleRate(AudioObjectID device) const {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(device);
  if (found == devices_.end()) return std::nullopt;
  return found->second.sampleRate;
}

// Never answers false: a removed device gives nullopt, which callers must treat as gone.
std::optional<bool> SimulatedAudioSystem::isAlive(AudioObjectID device) const {
  std::lock_guard lock(mutex_);
  if (!devices_.contains(device)) return std::nullopt;
  return true;
}

OSStatus SimulatedAudioSystem::createIOProc(AudioObjectID device, system::SerialQueue& queue, IOCallback callback,
                                            IOProcID& procID) {
  std::lock_guard lock(mutex_);
  if (createIOProcStatus != 0) return createIOProcStatus;
  if (!devices_.contains(device)) return badObject;
  procID = nextID_++;
  // The queue is held by address and must outlive this entry, since feedCycle and drain use it.
  // Procedures and listeners share nextID_, so their ids differ too.
  procs_[procID] = Proc{device, &queue, std::move(callback)};
  return 0;
}

OSStatus SimulatedAudioSystem::start(AudioObjectID device, IOProcID procID) {
  std::lock_guard lock(mutex_);
  if (startStatus != 0) return startStatus;
  auto found = procs_.find(procID);
  // The device must still exist here, whereas stop and destroyIOProc check only the procedure's
  // own entry and so work after a removal.
  if (found == procs_.end() || found->second.device != device || !devices_.contains(device)) return badObject;
  found->second.running = true;
  return 0;
}

OSStatus SimulatedAudioSystem::stop(AudioObjectID device, IOProcID procID) {
  std::lock_guard lock(mutex_);
  auto found = procs_.find(procID);
  if (found == procs_.end() || found->second.device != device) return badObject;
  found->second.running = false;
  return 0;
}

OSStatus SimulatedAudioSystem::destroyIOProc(AudioObjectID device, IOProcID procID) {
  std::lock_guard lock(mutex_);
  auto found = procs_.find(procID);
  if (found == procs_.end() || found->second.device != device) return badObject;
  procs_.erase(found);
  return 0;
}

OSStatus SimulatedAudioSystem::addServiceRestartListener(system::MainLoop& loop, std::function<void()> callback,
                                                         ListenerID& listener) {
  std::lock_guard lock(mutex_);
  if (restartListenerStatus != 0) return restartListenerStatus;
  listener = nextID_++;
  // Device 0 marks the entry as a restart listener. The loop is held by address and must stay
  // alive while the listener is registered.
  listeners_[listener] = Listener{0, &loop, std::move(callback)};
  return 0;
}

void SimulatedAudioSystem::removeServiceRestartListener(ListenerID listener) {
  std::lock_guard lock(mutex_);
  auto found = listeners_.find(listener);
  // The device check keeps this call from removing an alive listener; an unknown id is ignored.
  if (found != listeners_.end() && found->second.device == 0) listeners_.erase(found);
}

OSStatus SimulatedAudioSystem::addDeviceAliveListener(AudioObjectID device, system::MainLoop& loop,
                                                      std::function<void()> callback, ListenerID& listener) {
  std::lock_guard lock(mutex_);
  if (aliveListenerStatus != 0) return aliveListenerStatus;
  if (!devices_.contains(device)) return badObject;
  listener = nextID_++;
  listeners_[listener] = Listener{device, &loop, std::move(callback)};
  return 0;
}

void SimulatedAudioSystem::removeDeviceAliveListener(AudioObjectID device, ListenerID listener) {
  std::lock_guard lock(mutex_);
  auto found = listeners_.find(listener);
  // devices_ is not consulted, so a listener can be removed after its device has gone.
  if (found != listeners_.end() && found->second.device == device) listeners_.erase(found);
}

// Only an undetermined permission is decided here, from grantsAccess; a later request repeats the
// earlier answer but is still counted. The completion runs before this call returns.
void SimulatedAudioSystem::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
  ++accessRequests;
  if (permission == MicrophonePermission::notDetermined) {
    permission = grantsAccess ? MicrophonePermission::authorized : MicrophonePermission::denied;
  }
  completion(permission == MicrophonePermission::authorized);
}

}  // namespace platform::audio::capture
