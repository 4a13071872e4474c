/*
 * Holds the displayed state of two switches and a minutes value, and passes changes to the login
 * item or the pipeline. The pipeline knows one number, where 0 means no idle pause; here it is
 * split into a switch and a remembered duration.
 */
#include "apps/Vesk/settings/GeneralPaneModel.hpp"

#include <algorithm>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "apps/Vesk/dictation/DictationSettings.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"

namespace vesk {

using platform::system::LoginItemStatus;

GeneralPaneModel::GeneralPaneModel(DictationPipeline& pipeline, const platform::system::Preferences& preferences,
                                   platform::system::LoginItem loginItem)
    : pipeline_(pipeline),
      loginItem_(std::move(loginItem)),
      launchAtLogin_(loginItem_.status() == LoginItemStatus::enabled) {
  auto stored = DictationSettings::read(preferences).micIdleMinutes;
  idleEnabled_ = stored > 0;
  // A stored 30 shows as on with 30 minutes; a stored 0 shows as off with 15 ready for switching
  // on.
  idleMinutes_ = stored > 0 ? stored : defaultIdleMinutes;
}

std::string GeneralPaneModel::idleLabel() const {
  return formatted("After %lld minute%s without dictating", static_cast<long long>(idleMinutes_),
                   idleMinutes_ == 1 ? "" : "s");
}

void GeneralPaneModel::changed() {
  if (onChange) onChange();
}

void GeneralPaneModel::setLaunchAtLogin(bool enable) {
  launchAtLogin_ = enable;
  try {
    enable ? loginItem_.registerItem() : loginItem_.unregisterItem();
    loginError_.reset();
    veskLog(std::string("launch at login ") + (enable ? "enabled" : "disabled") + ".");
  } catch (const platform::system::LoginItemError& error) {
    loginError_ = std::string("Couldn't ") + (enable ? "enable" : "disable") + " launch at login: " + error.what();
    veskLog(std::string("launch-at-login change failed: ") + error.what());
    // The assumed state set above did not come about, so the login item is asked again.
    launchAtLogin_ = loginItem_.status() == LoginItemStatus::enabled;
  }
  changed();
}

void GeneralPaneModel::setIdleEnabled(bool enabled) {
  if (enabled == idleEnabled_) return;
  idleEnabled_ = enabled;
  // The duration survives switching off: with 30 set, off sends 0 and on sends 30 again.
  pipeline_.setMicIdleMinutes(enabled ? idleMinutes_ : 0);
  changed();
}

void GeneralPaneModel::setIdleMinutes(std::int64_t minutes) {
  // Clamped before the comparison, so 500 becomes 240 and changes nothing if 240 is already set.
  minutes = std::clamp(minutes, minimumIdleMinutes, maximumIdleMinutes);
  if (minutes == idleMinutes_) return;
  idleMinutes_ = minutes;
  if (idleEnabled_) pipeline_.setMicIdleMinutes(minutes);
  changed();
}

}  // namespace vesk
