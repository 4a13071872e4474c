#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/capture/AudioSystem.hpp"

namespace vesk {

struct AudioInputDevice {
  platform::audio::capture::AudioObjectID id = 0;
  std::string uid;
  std::string name;
  bool operator==(const AudioInputDevice&) const = default;
};

// The live directory of input devices, read afresh at every call; nothing is cached.
// Failures never throw: they shorten the list or give nothing.
class AudioInputDevices {
 public:
  // Devices with at least one input stream and a readable UID and name, in the system's order.
  static std::vector<AudioInputDevice> list(const platform::audio::capture::AudioSystem& audio);
  // The first listed device whose UID equals `uid` exactly.
  static std::optional<AudioInputDevice> device(const platform::audio::capture::AudioSystem& audio,
                                                const std::string& uid);
  // The system's default input, without looking at its streams.
  static std::optional<AudioInputDevice> defaultInput(const platform::audio::capture::AudioSystem& audio);
};

}  // namespace vesk
