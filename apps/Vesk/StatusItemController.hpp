#pragma once
#include <functional>
#include <memory>

#include "apps/Vesk/MeetingControls.hpp"
#include "platform/app/Menu.hpp"
#include "platform/app/StatusBar.hpp"
#include "platform/app/Window.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class Timer;
}

namespace vesk {

class DictationPipeline;
class SettingsWindowController;
struct AppEnvironment;

// The menu-bar item and its menu: the pipeline's status, the dictation switch,
// recent dictations and meetings to copy, the input device, meeting recording with
// a running clock, the windows, the permissions and Quit. Every line is read from
// the pipeline, the devices and the meeting controller when the menu opens or a state
// changes; the recent dictations and meetings are what they hold, which they read again
// from the store in the background as the menu opens (an open menu follows when it
// answers), so that the menu never waits for the store. Main thread.
class StatusItemController {
 public:
  StatusItemController(AppEnvironment& environment, DictationPipeline& pipeline, MeetingControls& meeting,
                       std::function<void()> showMainWindow, SettingsWindowController* settings);
  ~StatusItemController();
  StatusItemController(const StatusItemController&) = delete;
  StatusItemController& operator=(const StatusItemController&) = delete;

  // The most characters the status and clean-up lines show, an ellipsis included:
  // about the width of the menu's other lines.
  static constexpr std::size_t menuLineCharacters = 60;

  const std::shared_ptr<platform::app::StatusItem>& statusItem() const { return statusItem_; }
  platform::app::Menu& menu() { return *menu_; }

 private:
  void menuNeedsUpdate();
  void setToolTip();
  void rebuildRecentSubmenu();
  void rebuildMeetingsSubmenu();
  void rebuildInputSubmenu();
  void refreshMeetingItems();
  void meetingStateChanged(const MeetingState& state);
  std::string whenText(const std::string& startedAt) const;
  void showPermissions();

  AppEnvironment& env_;
  DictationPipeline& pipeline_;
  MeetingControls& meeting_;
  std::function<void()> showMainWindow_;
  SettingsWindowController* settings_;  // borrowed; may be null
  std::shared_ptr<platform::app::StatusItem> statusItem_;
  std::shared_ptr<platform::app::Menu> menu_;
  std::shared_ptr<platform::app::MenuItem> statusLine_, enableItem_, recentItem_, cleanupLine_, inputItem_,
      meetingStatusLine_, meetingToggleItem_, meetingsItem_;
  std::shared_ptr<platform::app::Menu> recentSubmenu_, inputSubmenu_, meetingsSubmenu_;
  std::shared_ptr<platform::system::Timer> meetingTimer_;
  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
