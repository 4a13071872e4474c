#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/Vesk/dictation/PTTKey.hpp"

namespace platform::system {
class Preferences;
class SecretStore;
}  // namespace platform::system

namespace vesk {

// The preference keys of dictation and clean-up, named once.
namespace preferenceKeys {
inline constexpr const char* pttKeycode = "pttKeycode";
inline constexpr const char* inputDeviceUID = "inputDeviceUID";
inline constexpr const char* micIdleMinutes = "micIdleMinutes";
inline constexpr const char* cleanupEnabled = "cleanupEnabled";
inline constexpr const char* cleanupURL = "cleanupURL";
inline constexpr const char* cleanupTimeoutMs = "cleanupTimeoutMs";
inline constexpr const char* cleanupReasoning = "cleanupReasoning";
inline constexpr const char* cleanupModel = "cleanupModel";
// Only where an older version left the key in the plain file; it lives in the secret store.
inline constexpr const char* cleanupAPIKey = "cleanupAPIKey";
}  // namespace preferenceKeys

// The dictation settings, read from the preferences once at start; each setter of
// the pipeline changes the value here and writes it back.
struct DictationSettings {
  // Any stored code other than a known key's reads as right Command.
  PTTKey pttKey = PTTKey::rightCommand();
  // The pinned input device; none follows the system default.
  std::optional<std::string> inputDeviceUID;
  // Minutes of idleness after which the microphone is parked; 0 never parks.
  std::int64_t micIdleMinutes = 0;

  static DictationSettings read(const platform::system::Preferences& preferences);
  void storePTTKey(platform::system::Preferences& preferences, const PTTKey& key);
  void storeInputDevice(platform::system::Preferences& preferences, const std::optional<std::string>& uid);
  // Negative minutes are stored as 0.
  void storeMicIdleMinutes(platform::system::Preferences& preferences, std::int64_t minutes);
};

// The clean-up settings as stored, read each time the cleaner is (re)built. The
// settings window writes them one key at a time, at each edit.
struct CleanupSettings {
  // The smallest time budget the settings store.
  static constexpr std::int64_t minimumTimeoutMs = 100;

  bool enabled = true;  // an absent key means on
  std::optional<std::string> url;
  std::optional<std::int64_t> timeoutMs;
  std::optional<std::string> reasoning;
  std::optional<std::string> model;

  static CleanupSettings read(const platform::system::Preferences& preferences);

  static void storeEnabled(platform::system::Preferences& preferences, bool enabled);
  // Texts are stored trimmed of white space and line breaks; nothing left removes the key.
  static void storeURL(platform::system::Preferences& preferences, std::string_view text);
  static void storeModel(platform::system::Preferences& preferences, std::string_view text);
  // Stored as at least minimumTimeoutMs.
  static void storeTimeoutMs(platform::system::Preferences& preferences, std::int64_t milliseconds);
  static void storeReasoning(platform::system::Preferences& preferences, const std::string& value);
  // The key goes to the secret store, trimmed (nothing left removes it), and a key an
  // older version left in the plain preferences leaves them. False when the secret
  // store could not keep it.
  static bool storeAPIKey(platform::system::Preferences& preferences, platform::system::SecretStore& secrets,
                          std::string_view text);
};

}  // namespace vesk
