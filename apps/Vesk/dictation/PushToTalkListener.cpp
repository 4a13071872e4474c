/*
 * Watches one modifier key by the first means that works and turns its raw events into press and
 * release callbacks. install() tries a key tap, then a global monitor; when neither can be had, a
 * timer calls install() again. Events from both sources meet in handle(), which filters them by
 * the enabled flag and the key, and compares them with the remembered hold.
 */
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
      tap->invalidate();
      return cannotWatch(unwatchedConnection,
                         "the key tap could not be attached to the main loop: the connection to the X display cannot "
                         "be watched for key events.");
    }
    tap_ = std::move(tap);
    // setEnabled may have run while there was no tap, so a new tap takes over the remembered
    // setting.
    tap_->setEnabled(enabled_);
    veskLog("event tap live.");
    watching();
    return;
  }
  // On this desktop the trust is the X display itself: any program that reaches it may
  // watch the keys. The start has said that it cannot be reached, and what to do.
  if (!keyboard_.isAccessibilityTrusted(false)) {
    return cannotWatch(unreachableDisplay,
                       problem_ ? "the X display is no longer reachable, so the key cannot be watched." : "");
  }
  if (problem_ != noRawKeyEvents) {
    veskLog(
        "the key tap could not be made: the X display gives Vesk no raw key events (its XInput 2 extension is "
        "missing or refused them) — trying the fallback key monitor.");
  }
  installGlobalMonitorFallback();
}

void PushToTalkListener::installGlobalMonitorFallback() {
  if (globalMonitor_) return;
  // The monitor calls from its own thread; the key goes to the main loop.
  globalMonitor_ = keyboard_.addGlobalFlagsChangedMonitor(
      [guarded = guard_.guard([this](std::int64_t keycode, std::uint64_t modifierFlags) {
        // Checked on the main loop when the queued event runs, so an event queued before a disable
        // is dropped too.
        if (!enabled_) return;
        // The monitor reports the key in the nsFlag bits, while handle() tests cgFlag: a held key
        // becomes exactly cgFlag, a released one 0.
        auto flags = (modifierFlags & key_.nsFlag) != 0 ? key_.cgFlag : 0;
        handle(keyevent::flagsChanged, keycode, flags);
      }),
       loop = &loop_](std::int64_t keycode, std::uint64_t modifierFlags) {
        loop->runOnMain([guarded, keycode, modifierFlags]() mutable { guarded(keycode, modifierFlags); });
      });
  if (!globalMonitor_) {
    return cannotWatch(noRawKeyEvents, "the fallback key monitor could not be made either: " + key_.symbol +
                                           " cannot be watched on this display.");
  }
  veskLog("global monitor live (fallback hotkey path).");
  watching();
}

void PushToTalkListener::watching() {
  stopRetryTimer();
  problem_ = nullptr;
  callbacks_.changed();
}

void PushToTalkListener::cannotWatch(const char* problem, const std::string& logLine) {
  // Compares pointers, not text, so `problem` must be one of the class's constants. The same
  // failure at 5 s and 10 s is logged once; a different one is logged again.
  if (problem_ != problem && !logLine.empty()) {
    veskLog(logLine + " Vesk tries again every 5 s, and says so once the key is watched.");
  }
  // Set before changed() runs, so a callback that asks problem() gets the new reason.
  problem_ = problem;
  startRetryTimer();
  callbacks_.changed();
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
    // Emptying both members lets a later install() get past its early return.
    globalMonitor_.reset();
  }
}

void PushToTalkListener::setEnabled(bool enabled) {
  enabled_ = enabled;
  // The fallback monitor has no such switch; its events are dropped by the enabled_ checks
  // instead.
  if (tap_) tap_->setEnabled(enabled);
}

void PushToTalkListener::startRetryTimer() {
  // A failed retry comes back here from the timer's own callback and keeps the running timer.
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
    // A tap that setEnabled(false) turned off stays off.
    if (tap_ && enabled_) {
      tap_->setEnabled(true);
      veskLog(std::string("event tap was disabled by the system (") +
              (type == keyevent::tapDisabledByTimeout ? "timeout" : "user input") + ") — re-enabled.");
    }
    return;
  }
  if (type != keyevent::flagsChanged || !enabled_ || keycode != key_.keycode) return;
  if ((flags & key_.cgFlag) == key_.cgFlag) {
    // Repeated events are absorbed: flag set, set, clear, clear gives one press and one release.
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
