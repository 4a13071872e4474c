/*
 * Sends blocking HTTP requests to a chat-completions server and reduces what comes back to a value
 * or a short failure. detectModel() and complete() each build a request, add the key through
 * authorize() and hand it to requestUntil(), which enforces a steady-clock deadline by cancelling.
 * Response bodies are parsed without exceptions and checked for shape before a field is read.
 * readAPIKey() stands apart: it only deals with stored settings and may change them.
 */
#include "apps/Vesk/dictation/ChatCompletions.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/CleanupURL.hpp"
#include "apps/Vesk/dictation/DictationSettings.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/NetError.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/SecretStore.hpp"
#include "platform/system/TimerService.hpp"

namespace vesk::chat {
namespace {

// Without a key the header is left out altogether rather than sent empty.
void authorize(platform::net::HttpRequest& request, const std::optional<std::string>& key) {
  if (key) request.setValue("Authorization", "Bearer " + *key);
}

// One request's answer, or why there is none: a transport failure (its fixed
// sentence) or the deadline passing first, told apart so that the budget's own
// time-out reads as such.
struct Exchange {
  // The body with its response. An answer here can carry a status other than 200; judging it is
  // left to the caller.
  std::optional<std::pair<std::string, platform::net::HttpResponse>> answer;
  bool pastDeadline = false;
  std::string error;
};

// The request also stops when the caller's own task is cancelled (the caller's
// result is then moot).
Exchange requestUntil(const platform::net::HttpRequest& request, std::chrono::steady_clock::time_point deadline) {
  const auto caller = platform::net::CancellationToken::current();
  // Cancelling the child leaves the caller's token alone, which is what later tells a passed
  // deadline from a caller that gave up.
  const auto token = caller.child();
  auto watchdog = platform::system::TimerService::shared().at(deadline, [token] { token.cancel(); });
  Exchange result;
  try {
    // data() takes no token argument, so the scope is what ties the request to this one.
    platform::net::CancellationScope scope(token);
    result.answer = platform::net::HttpSession().data(request);
  } catch (const platform::net::URLError& error) {
    // Only the watchdog cancels the child by itself, so a cancelled child under a live caller
    // means the deadline passed. If the caller was cancelled too, the transport's description is
    // reported instead.
    if (token.isCancelled() && !caller.isCancelled()) {
      result.pastDeadline = true;
    } else {
      result.error = platform::net::URLError::describe(error.urlCode());
    }
  }
  return result;
}

// The message content of every choice, or nothing when any part does not decode.
std::optional<std::vector<std::string>> decodeChoices(const std::string& text) {
  // With exceptions turned off, malformed JSON gives a discarded value, which fails the
  // is_object() test below.
  auto body = nlohmann::json::parse(text, nullptr, false);
  if (!body.is_object() || !body.contains("choices") || !body["choices"].is_array()) return std::nullopt;
  std::vector<std::string> contents;
  for (const auto& choice : body["choices"]) {
    if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object()) return std::nullopt;
    const auto& message = choice["message"];
    // One choice without string content rejects the whole list, even though complete() reads only
    // the first. An empty array is not rejected here but gives an empty vector.
    if (!message.contains("content") || !message["content"].is_string()) return std::nullopt;
    contents.push_back(message["content"].get<std::string>());
  }
  return contents;
}

// The division is on integers, so the fraction is dropped: 2500 ms gives 2.0. With the second that
// complete() adds, the transport limit is 3.0 s, still beyond the 2.5 s deadline.
double wholeSeconds(std::chrono::milliseconds duration) { return static_cast<double>(duration.count() / 1000); }

}  // namespace

std::optional<std::string> readAPIKey(platform::system::Preferences& preferences,
                                      platform::system::SecretStore& secrets) {
  const char* name = preferenceKeys::cleanupAPIKey;
  // A stored secret wins, and the preferences file is then not even read.
  if (auto key = secrets.secret(name)) return key;
  auto plain = preferences.string(name);
  if (!plain) return std::nullopt;
  // The plain copy is removed only after the secret store has accepted the key, so a failed move
  // does not lose it. The key then stays in the preferences, and the next call tries again.
  if (!secrets.setSecret(name, *plain)) {
    veskLog(
        "cleanup: WARNING — the API key in the preferences file could not be moved to the secret store; "
        "clean-up runs without it.");
    return std::nullopt;
  }
  preferences.remove(name);
  veskLog("cleanup: moved the API key from the preferences file to the secret store.");
  return plain;
}

std::optional<std::string> detectModel(const std::string& baseURL, const std::optional<std::string>& key,
                                       std::chrono::milliseconds limit) {
  platform::net::HttpRequest request(appendingPath(baseURL, "models"), static_cast<double>(limit.count()) / 1000.0);
  authorize(request, key);
  // The transport limit and the deadline are equal here; whichever ends the request first, the
  // result is nothing.
  auto result = requestUntil(request, std::chrono::steady_clock::now() + limit);
  if (!result.answer) return std::nullopt;
  auto body = nlohmann::json::parse(result.answer->first, nullptr, false);
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& entry : body["data"]) {
    // A single entry without a string id discards the whole list rather than being skipped.
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) return std::nullopt;
    ids.push_back(entry["id"].get<std::string>());
  }
  if (ids.empty()) return std::nullopt;
  for (const auto& id : ids) {
    // With the ids "embed-a" and "chat-b" this picks "chat-b"; with "embed-a" alone the loop finds
    // nothing and the first id is used.
    if (id.find("embed") == std::string::npos) return id;
  }
  return ids.front();
}

Completion complete(const std::string& baseURL, const std::optional<std::string>& key, const std::string& body,
                    std::chrono::milliseconds budget) {
  // Taken before the request is built, so that work counts against the budget as well.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  platform::net::HttpRequest request(appendingPath(baseURL, "chat/completions"), wholeSeconds(budget) + 1);
  request.httpMethod = "POST";
  request.setValue("Content-Type", "application/json");
  authorize(request, key);
  request.httpBody = body;
  auto result = requestUntil(request, deadline);
  // Tested before the missing answer, because a passed deadline leaves the error text empty and
  // would otherwise give a blank reason.
  if (result.pastDeadline) return {std::nullopt, "timed out after " + secondsText(budget) + " seconds"};
  if (!result.answer) return {std::nullopt, result.error};
  auto& [responseBody, response] = *result.answer;
  if (response.statusCode != 200) return {std::nullopt, "HTTP " + std::to_string(response.statusCode)};
  auto choices = decodeChoices(responseBody);
  if (!choices || choices->empty()) return {std::nullopt, "unparseable or empty completion"};
  auto text = trimmedWhitespace(choices->front());
  // Content of nothing but whitespace is empty after trimming and counts as a failure, so a
  // returned text has at least one character.
  if (text.empty()) return {std::nullopt, "unparseable or empty completion"};
  return {std::move(text), {}};
}

std::string secondsText(std::chrono::milliseconds duration) {
  char buffer[64];
  double seconds = static_cast<double>(duration.count()) / 1000.0;
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  // to_chars writes no terminating null, so the end pointer sets the length.
  std::string text(buffer, end);
  // 2000 ms prints as "2" and becomes "2.0", while 1500 ms is already "1.5". Text with an exponent
  // is left alone, as a suffix would spoil the number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace vesk::chat
