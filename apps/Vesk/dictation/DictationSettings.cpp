/*
 * Moves the dictation and clean-up settings between the preferences and plain structs, tidying
 * values as they are stored. The `DictationSettings` store methods update the preferences and
 * their own field together, so the struct in memory stays current. The `CleanupSettings` ones
 * write only to storage, so a struct read earlier keeps its old values until `read` is called
 * again. The clean-up API key is the exception: it goes to the secret store and is not part of
 * what `read` returns.
 */
#include "apps/Vesk/dictation/DictationSettings.hpp"

#include <algorithm>

#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/SecretStore.hpp"

namespace vesk {

namespace {

// Blank text removes the key instead of storing an empty value: "  abc " is stored as "abc", while
// "   " leaves no entry.
void storeTrimmedOrRemove(platform::system::Preferences& preferences, const char* key, std::string_view text) {
  auto trimmed = trimmedWhitespace(text);
  if (trimmed.empty()) {
    preferences.remove(key);
  } else {
    preferences.set(key, trimmed);
  }
}

}  // namespace

DictationSettings DictationSettings::read(const platform::system::Preferences& preferences) {
  DictationSettings settings;
  settings.pttKey = PTTKey::forKeycode(preferences.integer(preferenceKeys::pttKeycode));
  settings.inputDeviceUID = preferences.string(preferenceKeys::inputDeviceUID);
  settings.micIdleMinutes = preferences.integer(preferenceKeys::micIdleMinutes);
  return settings;
}

void DictationSettings::storePTTKey(platform::system::Preferences& preferences, const PTTKey& key) {
  // Only the keycode is stored; `read` rebuilds the whole key from it with `PTTKey::forKeycode`.
  preferences.set(preferenceKeys::pttKeycode, key.keycode);
  pttKey = key;
}

void DictationSettings::storeInputDevice(platform::system::Preferences& preferences,
                                         const std::optional<std::string>& uid) {
  if (uid) {
    preferences.set(preferenceKeys::inputDeviceUID, *uid);
  } else {
    preferences.remove(preferenceKeys::inputDeviceUID);
  }
  inputDeviceUID = uid;
}

void DictationSettings::storeMicIdleMinutes(platform::system::Preferences& preferences, std::int64_t minutes) {
  // Clamped before it is stored, so the field and the preference agree: -5 becomes 0 in both.
  micIdleMinutes = std::max<std::int64_t>(minutes, 0);
  preferences.set(preferenceKeys::micIdleMinutes, micIdleMinutes);
}

CleanupSettings CleanupSettings::read(const platform::system::Preferences& preferences) {
  CleanupSettings settings;
  // Clean-up counts as enabled until a false has been stored; the `contains` test tells a missing
  // entry from a stored false.
  settings.enabled =
      !preferences.contains(preferenceKeys::cleanupEnabled) || preferences.boolean(preferenceKeys::cleanupEnabled);
  settings.url = preferences.string(preferenceKeys::cleanupURL);
  // Without a stored timeout, the struct keeps its own initial value.
  if (preferences.contains(preferenceKeys::cleanupTimeoutMs)) {
    settings.timeoutMs = preferences.integer(preferenceKeys::cleanupTimeoutMs);
  }
  settings.reasoning = preferences.string(preferenceKeys::cleanupReasoning);
  settings.model = preferences.string(preferenceKeys::cleanupModel);
  return settings;
}

void CleanupSettings::storeEnabled(platform::system::Preferences& preferences, bool enabled) {
  preferences.set(preferenceKeys::cleanupEnabled, enabled);
}

void CleanupSettings::storeURL(platform::system::Preferences& preferences, std::string_view text) {
  storeTrimmedOrRemove(preferences, preferenceKeys::cleanupURL, text);
}

void CleanupSettings::storeModel(platform::system::Preferences& preferences, std::string_view text) {
  storeTrimmedOrRemove(preferences, preferenceKeys::cleanupModel, text);
}

void CleanupSettings::storeTimeoutMs(platform::system::Preferences& preferences, std::int64_t milliseconds) {
  // A value below `minimumTimeoutMs` is raised to it.
  preferences.set(preferenceKeys::cleanupTimeoutMs, std::max(minimumTimeoutMs, milliseconds));
}

void CleanupSettings::storeReasoning(platform::system::Preferences& preferences, const std::string& value) {
  preferences.set(preferenceKeys::cleanupReasoning, value);
}

bool CleanupSettings::storeAPIKey(platform::system::Preferences& preferences, platform::system::SecretStore& secrets,
                                  std::string_view text) {
  auto trimmed = trimmedWhitespace(text);
  // Done before either branch, so no copy of the key stays in the preferences whatever the secret
  // store answers.
  preferences.remove(preferenceKeys::cleanupAPIKey);
  // Blank text means "no key": the stored secret is removed and the call reports success.
  // Otherwise the result is that of `setSecret`.
  if (trimmed.empty()) {
    secrets.removeSecret(preferenceKeys::cleanupAPIKey);
    return true;
  }
  return secrets.setSecret(preferenceKeys::cleanupAPIKey, trimmed);
}

}  // namespace vesk
