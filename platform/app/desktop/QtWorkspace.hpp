#pragma once
#include <functional>

#include "platform/app/Workspace.hpp"

namespace platform::app::desktop {

// The desktop around the application on X11, through Qt: screens, the pointer,
// addresses opened with the desktop's handler (xdg-open and its kin). The
// frontmost application is the class (WM_CLASS) of the active window the window
// manager names, or of the window holding the keyboard focus where no window
// manager names one. X11 has no desktop-wide reduce-motion setting: it is off.
// Main thread; the QApplication exists.
class QtWorkspace final : public Workspace {
 public:
  std::optional<std::string> frontmostApplicationIdentifier() const override;
  // Showing a window as key already raises and focuses it.
  void activateIgnoringOtherApps() override {}
  bool openURL(const std::string& url) override;
  void terminate() override;
  bool reduceMotion() const override { return false; }
  std::vector<Screen> screens() const override;
  std::optional<Screen> mainScreen() const override;
  Point mouseLocation() const override;

  // What terminate() runs.
  std::function<void()> onTerminate;
};

}  // namespace platform::app::desktop
