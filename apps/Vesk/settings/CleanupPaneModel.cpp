/*
 * Loads the stored clean-up settings into display fields, then writes each edit through to storage
 * before keeping it and notifying the listener. The endpoint test reads the settings back from
 * storage, so it exercises what was saved and not the fields themselves. It runs in two background
 * stages, building a client and then cleaning the sample, with each answer handled in a guarded
 * callback. testing_ spans both stages and admits one test at a time.
 */
#include "apps/Vesk/settings/CleanupPaneModel.hpp"

#include <algorithm>
#include <chrono>

#include "apps/Vesk/dictation/ChatCompletions.hpp"
#include "apps/Vesk/dictation/CleanupURL.hpp"
#include "apps/Vesk/dictation/DictationSettings.hpp"
#include "apps/Vesk/dictation/TranscriptCleaner.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"

namespace vesk {

namespace {

// The cleaned sample on one line, at most 60 characters and an ellipsis.
std::string shortenedSample(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return shortenedToCharacters(text, 60);
}

}  // namespace

CleanupPaneModel::CleanupPaneModel(platform::system::MainLoop& loop, platform::system::Preferences& preferences,
                                   platform::system::SecretStore& secrets)
    : loop_(loop), preferences_(preferences), secrets_(secrets) {
  // Settings that were never stored show as empty text, the cleaner's default timeout and "none"
  // for reasoning.
  auto stored = CleanupSettings::read(preferences);
  enabled_ = stored.enabled;
  url_ = stored.url.value_or("");
  model_ = stored.model.value_or("");
  apiKey_ = chat::readAPIKey(preferences, secrets).value_or("");
  timeoutMs_ = stored.timeoutMs.value_or(TranscriptCleaner::defaultTimeoutMs);
  reasoning_ = stored.reasoning.value_or("none");
}

std::string CleanupPaneModel::resultText(const TestResult& result) {
  if (const auto* passed = std::get_if<TestPassed>(&result)) {
    // A latency of 812.4 with the sample Hello. reads: OK — 812 ms. "Hello."
    return formatted("OK — %.0f ms. \"%s\"", passed->latencyMs, passed->sample.c_str());
  }
  return std::get<TestFailed>(result).message;
}

std::string CleanupPaneModel::urlOrDefault() const {
  // Text of spaces alone counts as empty, so "  " gives the default URL.
  auto trimmed = trimmedWhitespace(url_);
  return trimmed.empty() ? TranscriptCleaner::defaultURL : trimmed;
}

void CleanupPaneModel::changed() {
  if (onChange) onChange();
}

void CleanupPaneModel::setEnabled(bool enabled) {
  enabled_ = enabled;
  CleanupSettings::storeEnabled(preferences_, enabled);
  changed();
}

void CleanupPaneModel::setURL(std::string text) {
  CleanupSettings::storeURL(preferences_, text);
  url_ = std::move(text);
  changed();
}

void CleanupPaneModel::setModel(std::string text) {
  CleanupSettings::storeModel(preferences_, text);
  model_ = std::move(text);
  changed();
}

void CleanupPaneModel::setAPIKey(std::string text) {
  // The typed key stays in the field whether or not the store keeps it; only the error message
  // differs.
  if (CleanupSettings::storeAPIKey(preferences_, secrets_, text)) {
    apiKeyError_.reset();
  } else {
    apiKeyError_ = "The desktop's secret store did not keep the key; clean-up runs without it.";
  }
  apiKey_ = std::move(text);
  changed();
}

void CleanupPaneModel::setTimeoutMs(std::int64_t milliseconds) {
  CleanupSettings::storeTimeoutMs(preferences_, milliseconds);
  timeoutMs_ = milliseconds;
  changed();
}

void CleanupPaneModel::setReasoning(std::string value) {
  CleanupSettings::storeReasoning(preferences_, value);
  reasoning_ = std::move(value);
  changed();
}

void CleanupPaneModel::runTest() {
  if (testing_) return;
  // The old result goes and the running state shows in the same notification, before any work
  // starts.
  testing_ = true;
  testResult_.reset();
  changed();
  // Clean-up is switched on for this client only, in memory: the preference is never
  // written, so closing the window or quitting mid-test cannot leave it switched on.
  auto settings = CleanupSettings::read(preferences_);
  settings.enabled = true;
  // Taken now, so a failure names the URL the test began with even if the field is edited
  // meanwhile.
  auto shownURL = urlWithoutCredentials(urlOrDefault());
  // The work captures no `this`, only a copy of the settings and references to the two stores,
  // which must outlive it. The callback does touch members and therefore goes through guard_.
  loop_.runAsync<std::optional<TranscriptCleaner>>(
      [settings, &preferences = preferences_, &secrets = secrets_] {
        return TranscriptCleaner::fromSettings(settings, preferences, secrets);
      },
      guard_.guard([this, shownURL](platform::system::AsyncResult<std::optional<TranscriptCleaner>> built) {
        // Two layers can be empty: the background call itself may have failed, or it succeeded
        // without yielding a cleaner. Both end the test here.
        if (!built || !*built) {
          testResult_ = TestFailed{"No server reachable at " + shownURL + " (and no model set)."};
          testing_ = false;
          changed();
          return;
        }
        auto cleaner = std::move(**built);
        // The cleaner is copied into both lambdas: one makes the request, the other needs its
        // model and URL for the failure text.
        loop_.runAsync<TranscriptCleaner::Outcome>(
            [cleaner] { return cleaner.clean(sampleText, {}); },
            guard_.guard([this, cleaner](platform::system::AsyncResult<TranscriptCleaner::Outcome> outcome) {
              if (outcome && outcome->cleaned) {
                testResult_ = TestPassed{milliseconds(outcome->elapsed), shortenedSample(outcome->text)};
              } else {
                // A clean-up that ran but failed brings its own reason, or "unknown failure"
                // without one, and its elapsed time. If the background call failed there is no
                // outcome to time, so its error message appears with 0 ms.
                auto failure = outcome ? outcome->failure.value_or("unknown failure") : outcome.error().message();
                double elapsed = outcome ? milliseconds(outcome->elapsed) : 0;
                testResult_ = TestFailed{formatted("%s (%.0f ms) — model %s @ %s", failure.c_str(), elapsed,
                                                   cleaner.model().c_str(), cleaner.displayURL().c_str())};
              }
              // Cleared before notifying, so the listener sees the result and the finished state
              // together.
              testing_ = false;
              changed();
            }));
      }));
}

}  // namespace vesk
