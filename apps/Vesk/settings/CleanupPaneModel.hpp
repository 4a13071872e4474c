#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class MainLoop;
class Preferences;
class SecretStore;
}  // namespace platform::system

namespace vesk {

// The "Cleanup" tab: the clean-up settings as typed, each written to its preference
// (the key to the secret store) at every edit, and the endpoint test, which builds
// a client from the stored settings as dictation does and sends one sample sentence.
// The pipeline picks the settings up when the window closes. Main thread.
class CleanupPaneModel {
 public:
  struct ReasoningChoice {
    const char* label;
    const char* value;
  };
  static constexpr std::array<ReasoningChoice, 5> reasoningChoices{{
      {"None (fastest)", "none"},
      {"Low", "low"},
      {"Medium", "medium"},
      {"High", "high"},
      {"Server default", "default"},
  }};
  static constexpr const char* sampleText = "so um this is is a test of the cleanup endpoint";

  // The server answered with a cleaned sample.
  struct TestPassed {
    double latencyMs = 0;
    std::string sample;
  };
  struct TestFailed {
    std::string message;
  };
  using TestResult = std::variant<TestPassed, TestFailed>;
  // The line the pane shows for a result.
  static std::string resultText(const TestResult& result);

  CleanupPaneModel(platform::system::MainLoop& loop, platform::system::Preferences& preferences,
                   platform::system::SecretStore& secrets);
  CleanupPaneModel(const CleanupPaneModel&) = delete;
  CleanupPaneModel& operator=(const CleanupPaneModel&) = delete;

  // Called after each change of state.
  std::function<void()> onChange;

  bool enabled() const { return enabled_; }
  const std::string& url() const { return url_; }
  const std::string& model() const { return model_; }
  const std::string& apiKey() const { return apiKey_; }
  std::int64_t timeoutMs() const { return timeoutMs_; }
  const std::string& reasoning() const { return reasoning_; }
  // Set when the secret store refused the last key typed.
  const std::optional<std::string>& apiKeyError() const { return apiKeyError_; }
  bool testing() const { return testing_; }
  const std::optional<TestResult>& testResult() const { return testResult_; }
  // The base URL typed, trimmed, or the default.
  std::string urlOrDefault() const;

  void setEnabled(bool enabled);
  void setURL(std::string text);
  void setModel(std::string text);
  void setAPIKey(std::string text);
  // The field keeps showing what was typed; the stored budget is at least 100 ms.
  void setTimeoutMs(std::int64_t milliseconds);
  void setReasoning(std::string value);

  // Starts the endpoint test unless one is running; returns at once.
  void runTest();

 private:
  void changed();

  platform::system::MainLoop& loop_;
  platform::system::Preferences& preferences_;
  platform::system::SecretStore& secrets_;
  bool enabled_;
  std::string url_, model_, apiKey_;
  std::int64_t timeoutMs_;
  std::string reasoning_;
  std::optional<std::string> apiKeyError_;
  bool testing_ = false;
  std::optional<TestResult> testResult_;
  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
