#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/app/WindowHost.hpp"

class QWidget;

namespace platform::system {
class Preferences;
}

namespace platform::app::desktop {

class QtHostedWindow;

// Shows window records as Qt top-level widgets. A titled window becomes a normal
// desktop window with its title, frame, minimum size and buttons; a panel becomes
// a frameless, always-on-top tool window that takes no focus, and one that
// ignores the mouse lets clicks through. Alpha changes fade over the time the
// record asks for (where a compositor draws translucency).
//
// What a window shows is a widget tree made by the content factory registered for
// its `contentName`; a window without one shows an empty frame. A window with a
// `frameAutosaveName` saves its frame, as "x y width height", under the preference
// "NSWindow Frame <name>" whenever the user moves or resizes it. Main thread.
class QtWindowHost final : public WindowHost {
 public:
  // Makes the widget tree for a window, from the window's record (its viewModel).
  using ContentFactory = std::function<std::unique_ptr<QWidget>(const Window& window)>;

  explicit QtWindowHost(system::Preferences& preferences);
  ~QtWindowHost() override;

  // Registers the view of windows whose contentName is `contentName`; takes effect
  // for windows attached afterwards.
  void setContent(const std::string& contentName, ContentFactory factory);
  void attach(Window& window) override;
  void detach(Window& window) override;
  // The widget showing `window`, null when it is not attached.
  QWidget* widget(const Window& window) const;

 private:
  friend class QtHostedWindow;
  system::Preferences& preferences_;
  std::map<std::string, ContentFactory> contents_;
  std::map<const Window*, std::unique_ptr<QtHostedWindow>> hosted_;
};

}  // namespace platform::app::desktop
