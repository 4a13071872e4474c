/*
 * Builds id, UID and name records from the audio system's device ids, asking for one property at a
 * time; a missing answer drops that device and raises no error.
 */
#include "apps/Vesk/shared/AudioInputDevices.hpp"

namespace vesk {

std::vector<AudioInputDevice> AudioInputDevices::list(const platform::audio::capture::AudioSystem& audio) {
  std::vector<AudioInputDevice> devices;
  for (auto id : audio.devices()) {
    auto streams = audio.inputStreamCount(id);
    if (!streams || *streams == 0) continue;
    auto uid = audio.deviceUID(id);
    if (!uid) continue;
    auto name = audio.deviceName(id);
    if (!name) continue;
    devices.push_back({id, *uid, *name});
  }
  return devices;
}

std::optional<AudioInputDevice> AudioInputDevices::device(const platform::audio::capture::AudioSystem& audio,
                                                          const std::string& uid) {
  // The lookup searches the filtered list, so a device without input streams is not found even
  // when its UID matches.
  for (auto& device : list(audio)) {
    if (device.uid == uid) return device;
  }
  return std::nullopt;
}

std::optional<AudioInputDevice> AudioInputDevices::defaultInput(const platform::audio::capture::AudioSystem& audio) {
  auto id = audio.defaultInputDevice();
  // An id of 0 counts as no default device, the same as no answer.
  if (!id || *id == 0) return std::nullopt;
  auto uid = audio.deviceUID(*id);
  if (!uid) return std::nullopt;
  auto name = audio.deviceName(*id);
  if (!name) return std::nullopt;
  return AudioInputDevice{*id, *uid, *name};
}

}  // namespace vesk
