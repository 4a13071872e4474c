#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vesk/dictation/PTTKey.hpp"
#include "platform/app/KeyboardEvents.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class MainLoop;
class Timer;
}  // namespace platform::system

namespace vesk {

// The push-to-talk key: a listen-only tap on modifier changes, the global monitor
// as fallback when the tap cannot be made although access is granted, and a retry
// every 5 s while neither is in place. It follows whether the key is down and
// reports each press and release. Why the key cannot be watched is said in the log
// when it changes, not at every retry, and kept for the status line. Main thread.
class PushToTalkListener {
 public:
  struct Callbacks {
    std::function<void()> pressed;
    std::function<void()> released;
    // The tap or monitor came or went: what the state derives from changed.
    std::function<void()> changed;
  };

  PushToTalkListener(platform::system::MainLoop& loop, platform::app::KeyboardEvents& keyboard, Callbacks callbacks);
  ~PushToTalkListener();
  PushToTalkListener(const PushToTalkListener&) = delete;
  PushToTalkListener& operator=(const PushToTalkListener&) = delete;

  // Installs the tap, or the fallback monitor, or starts the retry timer.
  void install();
  void teardown();
  // Enables or disables the tap; while disabled, key events are ignored.
  void setEnabled(bool enabled);
  void setKey(const PTTKey& key) { key_ = key; }
  const PTTKey& key() const { return key_; }
  bool isDown() const { return isDown_; }
  // Forgets a held key without reporting a release (the capture was abandoned).
  void forgetHold() { isDown_ = false; }

  // One modifier event from the tap or the monitor.
  void handle(std::uint32_t type, std::int64_t keycode, std::uint64_t flags);

  bool hasEventTap() const { return tap_ != nullptr; }
  bool hasGlobalMonitor() const { return globalMonitor_.has_value(); }
  bool hasRetryTimer() const;
  // Why neither the tap nor the monitor is in place, in a few words ("the X display is
  // not reachable"); none before the first try and once the key is watched.
  std::optional<std::string> problem() const { return problem_ ? std::optional<std::string>(problem_) : std::nullopt; }

 private:
  static constexpr const char* unreachableDisplay = "the X display is not reachable";
  static constexpr const char* noRawKeyEvents = "the X display lacks XInput 2";
  static constexpr const char* unwatchedConnection = "X input cannot be read";

  void installGlobalMonitorFallback();
  // The tap or the monitor is in place.
  void watching();
  // Neither is: keeps `problem`, logs `logLine` (if any) when the problem is another
  // than the one before, and retries.
  void cannotWatch(const char* problem, const std::string& logLine);
  void startRetryTimer();
  void stopRetryTimer();

  platform::system::MainLoop& loop_;
  platform::app::KeyboardEvents& keyboard_;
  Callbacks callbacks_;
  PTTKey key_ = PTTKey::rightCommand();
  bool enabled_ = true;
  bool isDown_ = false;
  std::unique_ptr<platform::app::EventTap> tap_;
  std::optional<platform::app::KeyboardEvents::MonitorToken> globalMonitor_;
  std::shared_ptr<platform::system::Timer> retryTimer_;
  const char* problem_ = nullptr;  // one of the texts above
  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
