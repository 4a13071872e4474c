#pragma once
#include <functional>
#include <optional>
#include <string>

#include "apps/Vesk/AppEnvironment.hpp"
#include "apps/Vesk/settings/CleanupPaneModel.hpp"
#include "apps/Vesk/settings/DictationPaneModel.hpp"
#include "apps/Vesk/settings/DictionaryPaneModel.hpp"
#include "apps/Vesk/settings/GeneralPaneModel.hpp"
#include "apps/Vesk/settings/SettingsPane.hpp"
#include "platform/system/Preferences.hpp"

namespace vesk {

class DictationPipeline;

// What dictation needs of the desktop, as the status menu's permissions alert names it.
enum class DesktopPermission { accessibility, microphone };

// The settings window's root view model: which tab shows, the permission help a
// pane may carry, and the panes' own models. Created once at launch with the
// pipeline and kept for the life of the process, so the chosen tab and every
// pane's state survive closing the window. Main thread.
class SettingsModel {
 public:
  // A note shown above one pane: what to check on this desktop for a permission.
  struct Notice {
    SettingsPane pane;
    std::string text;
    // False when the permission is in place and the note only says what to check.
    bool problem = false;
    bool operator==(const Notice&) const = default;
  };

  // Each pane reads its state from the preferences, the secret store and the login
  // item now; the window keeps them for the life of the process.
  SettingsModel(AppEnvironment environment, DictationPipeline& pipeline,
                platform::system::LoginItem loginItem = platform::system::LoginItem("vesk", "Vesk"));
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  // Called after each change of the tab or the notice.
  std::function<void()> onChange;

  const AppEnvironment& environment() const { return env_; }
  DictationPipeline& pipeline() const { return pipeline_; }
  DictationPaneModel& dictation() { return dictation_; }
  CleanupPaneModel& cleanup() { return cleanup_; }
  DictionaryPaneModel& dictionary() { return dictionary_; }
  GeneralPaneModel& general() { return general_; }

  SettingsPane selectedPane() const { return selectedPane_; }
  void select(SettingsPane pane);
  const std::optional<Notice>& notice() const { return notice_; }
  // Selects the pane that matches the permission and notes there what to check.
  void showPermissionHelp(DesktopPermission permission);
  // A change could not be written to the preferences file: the note says so over
  // the pane in view, with the cause, until the window closes.
  void saveFailed(const std::string& cause);
  // The window closed: the note has served.
  void windowClosed();
  // The preferences file could not be read whole at launch (what was kept, and what
  // becomes of the file, in `problem`): said above every pane for the rest of the run,
  // so that settings back at their defaults are not taken for the user's. The settings
  // kept are named as the window and the menu name them.
  void preferencesUnreadable(const platform::system::Preferences::Problem& problem);
  // How the window or the menu names the setting a preference key holds; an unknown
  // key (one a later version wrote) is named by itself.
  static std::string settingName(const std::string& key);
  const std::optional<std::string>& preferencesNote() const { return preferencesNote_; }

 private:
  AppEnvironment env_;
  DictationPipeline& pipeline_;
  SettingsPane selectedPane_ = SettingsPane::dictation;
  std::optional<Notice> notice_;
  std::optional<std::string> preferencesNote_;
  DictationPaneModel dictation_;
  CleanupPaneModel cleanup_;
  DictionaryPaneModel dictionary_;
  GeneralPaneModel general_;
};

}  // namespace vesk
