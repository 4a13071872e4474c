// The push-to-talk key: a listen-only tap on modifier changes, a global monitor as
// fallback, and a retry every 5 s while neither is in place.
#include "apps/Vesk/DictationPipeline.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

namespace keyevent = platform::app::keyevent;

// Does nothing once a tap or a monitor is in place, so repeated calls from the retry timer cannot
// install a second listener.
void DictationPipeline::attemptTapInstall() {
  if (tap_ || globalMonitor_) return;
  // The callback holds alive_ instead of this, so an event that arrives after the pipeline is gone
  // is dropped.
  auto tap = env_.keyboard.createFlagsChangedTap([alive = alive_](const platform::app::KeyEvent& event) {
    if (auto* self = *alive) self->handle(event.type, event.keycode, event.flags);
  });
  if (tap) {
    // A tap that cannot be attached is not kept: tap_ stays null, so the next retry starts again
    // with a new one.
    if (!tap->attachToMainLoop()) {
      veskLog("FAILED to create runloop source for the event tap.");
      tap->invalidate();
      startRetryTimer();
      refreshState();
      return;
    }
    tap_ = std::move(tap);
    // A tap installed while dictation is switched off starts disabled.
    tap_->setEnabled(dictationEnabled_);
    stopRetryTimer();
    veskLog("event tap live.");
    refreshState();
    return;
  }
  // The monitor is tried only once Accessibility is granted. Until then the timer keeps running,
  // so a later grant is picked up at the next attempt.
  if (env_.keyboard.isAccessibilityTrusted(false)) {
    veskLog(
        "event tap creation FAILED even though Accessibility is granted — falling back to an NSEvent global "
        "monitor.");
    installGlobalMonitorFallback();
  } else {
    startRetryTimer();
  }
  refreshState();
}

void DictationPipeline::installGlobalMonitorFallback() {
  if (globalMonitor_) return;
  globalMonitor_ = env_.keyboard.addGlobalFlagsChangedMonitor(
      [alive = alive_, loop = &env_.loop](std::int64_t keycode, std::uint64_t modifierFlags) {
        // The hop to the main thread comes before any use of the pipeline's state, and alive is
        // checked after it because the pipeline may go away in between.
        loop->runOnMain([alive, keycode, modifierFlags] {
          auto* self = *alive;
          if (self == nullptr || !self->dictationEnabled_) return;
          // handle() tests cgFlag, while the monitor reports modifiers in terms of nsFlag; only
          // the push-to-talk bit is translated, the others are dropped.
          auto flags = (modifierFlags & self->pttKey_.nsFlag) != 0 ? self->pttKey_.cgFlag : 0;
          self->handle(keyevent::flagsChanged, keycode, flags);
        });
      });
  if (globalMonitor_) {
    stopRetryTimer();
    veskLog("global monitor live (fallback hotkey path).");
  } else {
    veskLog("global monitor installation ALSO failed — will keep retrying the tap.");
    startRetryTimer();
  }
}

void DictationPipeline::startRetryTimer() {
  if (axRetryTimer_) return;
  axRetryTimer_ = env_.loop.every(std::chrono::seconds(5), [this] { attemptTapInstall(); });
}

void DictationPipeline::stopRetryTimer() {
  if (axRetryTimer_) axRetryTimer_->invalidate();
  axRetryTimer_.reset();
}

bool DictationPipeline::hasRetryTimer() const { return axRetryTimer_ && axRetryTimer_->isValid(); }

void DictationPipeline::handle(std::uint32_t type, std::int64_t keycode, std::uint64_t flags) {
  // These two types concern the tap itself, so they are handled before the key code is looked at.
  // A tap that is off because dictation is off stays off.
  if (type == keyevent::tapDisabledByTimeout || type == keyevent::tapDisabledByUserInput) {
    if (tap_ && dictationEnabled_) {
      tap_->setEnabled(true);
      veskLog(std::string("event tap was disabled by the system (") +
              (type == keyevent::tapDisabledByTimeout ? "timeout" : "user input") + ") — re-enabled.");
    }
    return;
  }
  if (type != keyevent::flagsChanged || !dictationEnabled_ || keycode != pttKey_.keycode) return;
  // isDown_ turns flag reports into edges: two reports in a row with the flag set give one
  // pressed(), and a report without it gives released() only after a press.
  if ((flags & pttKey_.cgFlag) == pttKey_.cgFlag) {
    if (!isDown_) {
      isDown_ = true;
      pressed();
    }
  } else if (isDown_) {
    isDown_ = false;
    released();
  }
}

}  // namespace vesk
