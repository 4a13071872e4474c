#pragma once
#include <memory>
#include <vector>

#include "platform/app/Menu.hpp"

class QAction;
class QMenu;

namespace platform::system {
class MainLoop;
}

namespace platform::app::desktop {

// Shows a Menu tree as a Qt menu and keeps it in step: sync() rebuilds the Qt
// actions when the items changed (added, removed, replaced) and otherwise updates
// them in place, submenus included. Choosing an action runs the item's choose()
// on the main loop, after the menu has closed its own event handling. Main thread.
class QtMenuRenderer {
 public:
  QtMenuRenderer(std::shared_ptr<Menu> menu, system::MainLoop& loop);
  ~QtMenuRenderer();
  QtMenuRenderer(const QtMenuRenderer&) = delete;
  QtMenuRenderer& operator=(const QtMenuRenderer&) = delete;

  void sync();
  QMenu& qmenu() { return *qmenu_; }
  const std::shared_ptr<Menu>& menu() const { return menu_; }

 private:
  void rebuild();
  void update(QAction& action, const MenuItem& item);

  std::shared_ptr<Menu> menu_;
  system::MainLoop& loop_;
  std::unique_ptr<QMenu> qmenu_;
  std::vector<std::shared_ptr<MenuItem>> shownItems_;
  std::vector<QAction*> actions_;  // owned by qmenu_
  std::vector<std::unique_ptr<QtMenuRenderer>> submenus_;
};

}  // namespace platform::app::desktop
