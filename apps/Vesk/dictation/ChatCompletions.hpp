#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace platform::system {
class Preferences;
class SecretStore;
}  // namespace platform::system

namespace vesk {

// What dictation clean-up and Ask share of a chat-completions server: the key,
// model detection, and one completion request within a time budget. Blocking;
// any thread.
namespace chat {

// The key from the secret store. A key an older version left in the plain
// preferences file moves into the secret store once and leaves the file.
std::optional<std::string> readAPIKey(platform::system::Preferences& preferences,
                                      platform::system::SecretStore& secrets);

// The first model id of the server's list without "embed" (case-sensitive), else
// the first id; nothing when no answer comes within `limit`, the body is not a
// model list or the list is empty. The status does not matter: the body decides.
std::optional<std::string> detectModel(const std::string& baseURL, const std::optional<std::string>& key,
                                       std::chrono::milliseconds limit);

// The first choice's text trimmed at both ends, or the short reason there is none:
// "timed out after <seconds> seconds", the transport's description, "HTTP <status>"
// or "unparseable or empty completion".
struct Completion {
  std::optional<std::string> text;
  std::string failure;
};

// POSTs `body` (JSON text) to the server's "chat/completions". The budget counts
// from the call; the transport's own limit lies one second beyond it, so running
// out of budget shows as the deadline.
Completion complete(const std::string& baseURL, const std::optional<std::string>& key, const std::string& body,
                    std::chrono::milliseconds budget);

// Seconds in the shortest form that reads back as the same number, always with a
// fraction: 30000 ms is "30.0", 250 ms "0.25".
std::string secondsText(std::chrono::milliseconds duration);

}  // namespace chat
}  // namespace vesk
