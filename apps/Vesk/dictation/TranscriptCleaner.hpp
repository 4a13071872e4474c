#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/dictation/DictationSettings.hpp"
#include "apps/Vesk/vesk_core/StoreRecords.hpp"

namespace platform::system {
class Preferences;
class SecretStore;
}  // namespace platform::system

namespace vesk {

// Sends a finished transcript to a chat-completions server for punctuation,
// filler-word and spelling clean-up. Fails open: whatever goes wrong, the caller
// gets its own text back with a short failure text, within about the time budget.
// An immutable value; `clean` may run on several threads at once.
class TranscriptCleaner {
 public:
  static constexpr const char* defaultURL = "http://localhost:1234/v1";
  static constexpr std::int64_t defaultTimeoutMs = 3000;
  // The smallest budget the settings accept; a stored value below it is not one
  // the user chose, so the default applies instead.
  static constexpr std::int64_t minimumTimeoutMs = CleanupSettings::minimumTimeoutMs;
  static constexpr const char* apiKeyName = preferenceKeys::cleanupAPIKey;

  struct Outcome {
    std::string text;
    bool cleaned = false;
    std::chrono::steady_clock::duration elapsed{};
    std::optional<std::string> failure;
  };

  TranscriptCleaner(std::string baseURL, std::string model, std::optional<std::string> apiKey,
                    std::chrono::milliseconds timeout, std::string reasoning);

  // The cleaner the preferences describe, or none when clean-up is off or no model
  // can be found. The key comes from the secret store only. Blocking: it may probe
  // the server's model list (1.5 s limit). Logs every outcome.
  static std::optional<TranscriptCleaner> fromDefaults(platform::system::Preferences& preferences,
                                                       platform::system::SecretStore& secrets);
  // The same from settings already read (the settings window's test switches
  // clean-up on in them, without writing the preference).
  static std::optional<TranscriptCleaner> fromSettings(const CleanupSettings& settings,
                                                       platform::system::Preferences& preferences,
                                                       platform::system::SecretStore& secrets);

  // Blocking; never fails.
  Outcome clean(const std::string& text, const std::vector<DictionaryEntry>& dictionary) const;
  static std::string systemPrompt(const std::vector<DictionaryEntry>& dictionary);

  const std::string& baseURL() const { return baseURL_; }
  // The base URL without user name or password: what logs and menus show.
  std::string displayURL() const;
  const std::string& model() const { return model_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::string& reasoning() const { return reasoning_; }
  bool hasAPIKey() const { return apiKey_.has_value(); }

 private:
  std::string baseURL_;
  std::string model_;
  std::optional<std::string> apiKey_;
  std::chrono::milliseconds timeout_;
  std::string reasoning_;
};

// "Cleanup: <model> @ <URL>" for a cleaner; without one "Cleanup: off" when the
// settings switch clean-up off, and "Cleanup: on — no server at <URL>" when they
// switch it on but no client could be made, so that the menu agrees with the
// settings' check box.
std::string cleanupDescription(const std::optional<TranscriptCleaner>& cleaner, const CleanupSettings& settings);

}  // namespace vesk
