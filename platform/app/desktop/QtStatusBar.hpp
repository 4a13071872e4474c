#pragma once
#include <memory>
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

// A status item as an icon in the desktop's tray (Qt's system tray: StatusNotifier
// where the desktop offers it, the XEmbed tray otherwise) with its menu as a Qt
// menu. Either click opens the menu, as a menu-bar item does. The item and its
// menu tree are followed live: every quarter second, and just before the menu
// opens (after the menu's update hook), titles, check marks, enabled and hidden
// states, tooltips and the icon are brought up to date, so a status line or a
// clock changes while the menu is open. Chosen items run on the main loop.
class QtStatusIcon {
 public:
  QtStatusIcon(std::shared_ptr<StatusItem> item, system::MainLoop& loop);
  ~QtStatusIcon();
  QtStatusIcon(const QtStatusIcon&) = delete;
  QtStatusIcon& operator=(const QtStatusIcon&) = delete;

  // Brings the tray icon and its menu up to date with the item.
  void sync();
  QSystemTrayIcon& trayIcon() { return *tray_; }
  // The rendered menu, null while the item has none.
  QMenu* menu() const;

 private:
  std::shared_ptr<StatusItem> item_;
  system::MainLoop& loop_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QtMenuRenderer> menu_;
  std::unique_ptr<QTimer> timer_;
  std::string shownSymbol_;
};

// The desktop's status area. Symbols are the icon theme's, and the built-in
// "waveform" where the theme has none (a tray cannot show an item without an image).
class QtStatusBar final : public StatusBar {
 public:
  explicit QtStatusBar(system::MainLoop& loop);
  ~QtStatusBar() override;

  std::shared_ptr<StatusItem> addItem() override;
  bool hasSymbol(const std::string& name) const override;
  const std::vector<std::unique_ptr<QtStatusIcon>>& icons() const { return icons_; }

  // The symbol as an icon; a null icon for a name the theme and the built-ins lack.
  static QIcon symbol(const std::string& name);

 private:
  system::MainLoop& loop_;
  std::vector<std::unique_ptr<QtStatusIcon>> icons_;
};

}  // namespace platform::app::desktop
