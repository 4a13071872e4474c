/*
 * Moves the dictation and clean-up settings between the preferences and plain values. The read
 * functions build a whole settings object from what is stored at that moment. Each store function
 * writes one preference and updates the matching field, so the object and the preferences agree
 * without another read.
 */
#include "apps/Vesk/DictationSettings.hpp"

#include <algorithm>

#include "platform/system/Preferences.hpp"

namespace vesk {

DictationSettings DictationSettings::read(const platform::system::Preferences& preferences) {
  DictationSettings settings;
  settings.pttKey = PTTKey::forKeycode(preferences.integer(preferenceKeys::pttKeycode));
  settings.inputDeviceUID = preferences.string(preferenceKeys::inputDeviceUID);
  settings.micIdleMinutes = preferences.integer(preferenceKeys::micIdleMinutes);
  return settings;
}

void DictationSettings::storePTTKey(platform::system::Preferences& preferences, const PTTKey& key) {
  preferences.set(preferenceKeys::pttKeycode, key.keycode);
  pttKey = key;
}

void DictationSettings::storeInputDevice(platform::system::Preferences& preferences,
                                         const std::optional<std::string>& uid) {
  // No device is expressed by removing the key, not by storing an empty text.
  if (uid) {
    preferences.set(preferenceKeys::inputDeviceUID, *uid);
  } else {
    preferences.remove(preferenceKeys::inputDeviceUID);
  }
  inputDeviceUID = uid;
}

void DictationSettings::storeMicIdleMinutes(platform::system::Preferences& preferences, std::int64_t minutes) {
  // Clamped before both uses, so field and preference agree: -5 becomes 0 in each.
  micIdleMinutes = std::max<std::int64_t>(minutes, 0);
  preferences.set(preferenceKeys::micIdleMinutes, micIdleMinutes);
}

CleanupSettings CleanupSettings::read(const platform::system::Preferences& preferences) {
  CleanupSettings settings;
  // A missing key counts as on; only a stored false switches clean-up off.
  settings.enabled =
      !preferences.contains(preferenceKeys::cleanupEnabled) || preferences.boolean(preferenceKeys::cleanupEnabled);
  settings.url = preferences.string(preferenceKeys::cleanupURL);
  // Without a stored value the timeout keeps the default that CleanupSettings gives it.
  if (preferences.contains(preferenceKeys::cleanupTimeoutMs)) {
    settings.timeoutMs = preferences.integer(preferenceKeys::cleanupTimeoutMs);
  }
  settings.reasoning = preferences.string(preferenceKeys::cleanupReasoning);
  settings.model = preferences.string(preferenceKeys::cleanupModel);
  return settings;
}

}  // namespace vesk
