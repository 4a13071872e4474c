#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/StatusBar.hpp"

class QIcon;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace platform::system {
class MainLoop;
}

namespace platform::app::desktop {

class QtMenuRenderer;
class QtStatusWindow;

// A status item as an icon in the desktop's tray (Qt's system tray: StatusNotifier
// where the desktop offers it, the XEmbed tray otherwise) with its menu as a Qt
// menu. Either click opens the menu, as a menu-bar item does. The item and its
// menu tree are followed live: every quarter second, and just before the menu
// opens (after the menu's update hook), titles, check marks, enabled and hidden
// states, tooltips and the icon are brought up to date, so a status line or a
// clock changes while the menu is open. Chosen items run on the main loop.
//
// Where the desktop has no tray for a few seconds running (a plain GNOME session),
// the item moves into a small window of its own with the same menu
// (`QtStatusWindow`), and back into the tray once one appears; `onTrayMissing` is
// called the first time the window shows.
class QtStatusIcon {
 public:
  // How long a desktop may be without a tray before the window shows: at login the
  // panel with the tray may start after the program.
  static constexpr std::chrono::seconds trayGrace{3};

  QtStatusIcon(std::shared_ptr<StatusItem> item, system::MainLoop& loop, std::function<void()> onTrayMissing = {});
  ~QtStatusIcon();
  QtStatusIcon(const QtStatusIcon&) = delete;
  QtStatusIcon& operator=(const QtStatusIcon&) = delete;

  // Brings the tray icon and its menu up to date with the item.
  void sync();
  QSystemTrayIcon& trayIcon() { return *tray_; }
  // The rendered menu, null while the item has none.
  QMenu* menu() const;
  // The window that stands in for the tray; null until one was needed.
  QtStatusWindow* window() const { return window_.get(); }

 private:
  void followTray(bool trayAvailable);

  std::shared_ptr<StatusItem> item_;
  system::MainLoop& loop_;
  std::function<void()> onTrayMissing_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QtMenuRenderer> menu_;
  std::unique_ptr<QTimer> timer_;
  std::string shownSymbol_;
  std::optional<std::chrono::steady_clock::time_point> trayMissingSince_;
  std::unique_ptr<QtStatusWindow> window_;
};

// The desktop's status area. Symbols are those the program ships (QtSymbols.hpp),
// else the icon theme's (a tray cannot show an item without an image).
class QtStatusBar final : public StatusBar {
 public:
  // `onTrayMissing`: see QtStatusIcon; called at most once for the whole bar.
  explicit QtStatusBar(system::MainLoop& loop, std::function<void()> onTrayMissing = {});
  ~QtStatusBar() override;

  std::shared_ptr<StatusItem> addItem() override;
  bool hasSymbol(const std::string& name) const override;
  const std::vector<std::unique_ptr<QtStatusIcon>>& icons() const { return icons_; }

  // The symbol as an icon; a null icon for a name neither the program nor the theme has.
  static QIcon symbol(const std::string& name);

 private:
  system::MainLoop& loop_;
  std::function<void()> onTrayMissing_;
  std::vector<std::unique_ptr<QtStatusIcon>> icons_;
};

}  // namespace platform::app::desktop
