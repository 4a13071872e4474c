#include "apps/Vesk/dictation/PushToTalkListener.hpp"

#include "apps/Vesk/VeskLog.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

namespace keyevent = platform::app::keyevent;

PushToTalkListener::PushToTalkListener(platform::system::MainLoop& loop, platform::app::KeyboardEvents& keyboard,
                                       Callbacks callbacks)
    : loop_(loop), keyboard_(keyboard), callbacks_(std::move(callbacks)) {}

PushToTalkListener::~PushToTalkListener() {
  stopRetryTimer();
  if (globalMonitor_) keyboard_.removeMonitor(*globalMonitor_);
}

void PushToTalkListener::install() {
  if (tap_ || globalMonitor_) return;
  auto tap = keyboard_.createFlagsChangedTap(
      guard_.guard([this](const platform::app::KeyEvent& event) { handle(event.type, event.keycode, event.flags); }));
  if (tap) {
    if (!tap->attachToMainLoop()) {
      veskLog("FAILED to create runloop source for the event tap.");
      tap->invalidate();
      startRetryTimer();
      callbacks_.changed();
      return;
    }
    tap_ = std::move(tap);
    tap_->setEnabled(enabled_);
    stopRetryTimer();
    veskLog("event tap live.");
    callbacks_.changed();
    return;
  }
  if (keyboard_.isAccessibilityTrusted(false)) {
    veskLog(
        "event tap creation FAILED even though Accessibility is granted — falling back to an NSEvent global "
        "monitor.");
    installGlobalMonitorFallback();
  } else {
    startRetryTimer();
  }
  callbacks_.changed();
}

void PushToTalkListener::installGlobalMonitorFallback() {
  if (globalMonitor_) return;
  // The monitor calls from its own thread; the key goes to the main loop.
  globalMonitor_ = keyboard_.addGlobalFlagsChangedMonitor(
      [guarded = guard_.guard([this](std::int64_t keycode, std::uint64_t modifierFlags) {
        if (!enabled_) return;
        auto flags = (modifierFlags & key_.nsFlag) != 0 ? key_.cgFlag : 0;
        handle(keyevent::flagsChanged, keycode, flags);
      }),
       loop = &loop_](std::int64_t keycode, std::uint64_t modifierFlags) {
        loop->runOnMain([guarded, keycode, modifierFlags]() mutable { guarded(keycode, modifierFlags); });
      });
  if (globalMonitor_) {
    stopRetryTimer();
    veskLog("global monitor live (fallback hotkey path).");
  } else {
    veskLog("global monitor installation ALSO failed — will keep retrying the tap.");
    startRetryTimer();
  }
}

void PushToTalkListener::teardown() {
  stopRetryTimer();
  if (tap_) {
    tap_->setEnabled(false);
    tap_->invalidate();
    tap_.reset();
  }
  if (globalMonitor_) {
    keyboard_.removeMonitor(*globalMonitor_);
    globalMonitor_.reset();
  }
}

void PushToTalkListener::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (tap_) tap_->setEnabled(enabled);
}

void PushToTalkListener::startRetryTimer() {
  if (retryTimer_) return;
  retryTimer_ = loop_.every(std::chrono::seconds(5), [this] { install(); });
}

void PushToTalkListener::stopRetryTimer() {
  if (retryTimer_) retryTimer_->invalidate();
  retryTimer_.reset();
}

bool PushToTalkListener::hasRetryTimer() const { return retryTimer_ && retryTimer_->isValid(); }

void PushToTalkListener::handle(std::uint32_t type, std::int64_t keycode, std::uint64_t flags) {
  if (type == keyevent::tapDisabledByTimeout || type == keyevent::tapDisabledByUserInput) {
    if (tap_ && enabled_) {
      tap_->setEnabled(true);
      veskLog(std::string("event tap was disabled by the system (") +
              (type == keyevent::tapDisabledByTimeout ? "timeout" : "user input") + ") — re-enabled.");
    }
    return;
  }
  if (type != keyevent::flagsChanged || !enabled_ || keycode != key_.keycode) return;
  if ((flags & key_.cgFlag) == key_.cgFlag) {
    if (!isDown_) {
      isDown_ = true;
      callbacks_.pressed();
    }
  } else if (isDown_) {
    isDown_ = false;
    callbacks_.released();
  }
}

}  // namespace vesk
