/*
 * Mirrors a menu tree into Qt through three parallel lists: one index means the same entry in
 * shownItems_, actions_ and submenus_. A sync rebuilds them when the items differ from those shown
 * last, then refreshes each action and recurses into the submenus. A choice travels back through
 * the main loop to the item.
 */
#include "platform/app/desktop/QtMenuRenderer.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "platform/system/MainLoop.hpp"

namespace platform::app::desktop {

QtMenuRenderer::QtMenuRenderer(std::shared_ptr<Menu> menu, system::MainLoop& loop)
    : menu_(std::move(menu)), loop_(loop), qmenu_(std::make_unique<QMenu>()) {
  qmenu_->setToolTipsVisible(true);
  sync();
}

QtMenuRenderer::~QtMenuRenderer() = default;

void QtMenuRenderer::sync() {
  qmenu_->setTitle(QString::fromStdString(menu_->title()));
  // Compares item pointers, so a changed title alone leads to an update in place.
  if (menu_->items() != shownItems_) rebuild();
  for (std::size_t i = 0; i < actions_.size(); ++i) update(*actions_[i], *shownItems_[i]);
  for (auto& submenu : submenus_) {
    if (submenu) submenu->sync();
  }
}

void QtMenuRenderer::rebuild() {
  // This deletes the actions the menu owns, so the raw pointers to them are dropped next.
  qmenu_->clear();
  actions_.clear();
  submenus_.clear();
  shownItems_ = menu_->items();
  for (const auto& item : shownItems_) {
    QAction* action = nullptr;
    std::unique_ptr<QtMenuRenderer> submenu;
    if (item->isSeparator) {
      action = qmenu_->addSeparator();
    } else if (item->submenu) {
      submenu = std::make_unique<QtMenuRenderer>(item->submenu, loop_);
      action = qmenu_->addMenu(&submenu->qmenu());
    } else {
      action = qmenu_->addAction(QString());
      // Held weakly because the choice runs later: if the item has gone by then, nothing happens.
      std::weak_ptr<MenuItem> weakItem = item;
      QObject::connect(action, &QAction::triggered, [this, weakItem] {
        loop_.runOnMain([weakItem] {
          if (auto chosen = weakItem.lock()) chosen->choose();
        });
      });
    }
    actions_.push_back(action);
    // Null for an entry without a submenu, which keeps the indexes aligned.
    submenus_.push_back(std::move(submenu));
  }
}

void QtMenuRenderer::update(QAction& action, const MenuItem& item) {
  action.setVisible(!item.hidden);
  if (item.isSeparator) return;
  action.setText(QString::fromStdString(item.title));
  action.setToolTip(QString::fromStdString(item.toolTip));
  action.setEnabled(item.enabled);
  // Only a checked item shows a check box: the desktop draws an empty box for an unchecked checkable one.
  action.setCheckable(item.checked);
  action.setChecked(item.checked);
  action.setShortcut(item.keyEquivalent.empty() ? QKeySequence()
                                                : QKeySequence(QString::fromStdString("Ctrl+" + item.keyEquivalent)));
}

}  // namespace platform::app::desktop
