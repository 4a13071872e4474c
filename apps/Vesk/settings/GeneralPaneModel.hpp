#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/system/LoginItem.hpp"

namespace platform::system {
class Preferences;
}

namespace vesk {

class DictationPipeline;

// The "General" tab: starting Vesk at login (the desktop's autostart entry) and
// the idle pause of the always-warm microphone, which the pipeline applies at once.
// Main thread.
class GeneralPaneModel {
 public:
  static constexpr std::int64_t minimumIdleMinutes = 1;
  static constexpr std::int64_t maximumIdleMinutes = 240;
  // What the stepper shows the first time the pause is switched on.
  static constexpr std::int64_t defaultIdleMinutes = 15;

  GeneralPaneModel(DictationPipeline& pipeline, const platform::system::Preferences& preferences,
                   platform::system::LoginItem loginItem);

  std::function<void()> onChange;

  bool launchAtLogin() const { return launchAtLogin_; }
  const std::optional<std::string>& loginError() const { return loginError_; }
  bool idleEnabled() const { return idleEnabled_; }
  std::int64_t idleMinutes() const { return idleMinutes_; }
  // "After 15 minutes without dictating".
  std::string idleLabel() const;

  // Registers or removes the autostart entry; on failure the switch shows the real
  // state and the reason stays until the next successful change.
  void setLaunchAtLogin(bool enable);
  void setIdleEnabled(bool enabled);
  // Clamped to 1…240; applied while the pause is on.
  void setIdleMinutes(std::int64_t minutes);

 private:
  void changed();

  DictationPipeline& pipeline_;
  platform::system::LoginItem loginItem_;
  bool launchAtLogin_;
  std::optional<std::string> loginError_;
  bool idleEnabled_;
  std::int64_t idleMinutes_;
};

}  // namespace vesk
