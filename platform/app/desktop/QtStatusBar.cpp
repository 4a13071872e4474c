#include "platform/app/desktop/QtStatusBar.hpp"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <utility>

#include "platform/app/desktop/QtMenuRenderer.hpp"
#include "platform/app/desktop/QtStatusWindow.hpp"
#include "platform/app/desktop/QtSymbols.hpp"

namespace platform::app::desktop {

QtStatusIcon::QtStatusIcon(std::shared_ptr<StatusItem> item, system::MainLoop& loop,
                           std::function<void()> onTrayMissing)
    : item_(std::move(item)),
      loop_(loop),
      onTrayMissing_(std::move(onTrayMissing)),
      tray_(std::make_unique<QSystemTrayIcon>()),
      timer_(std::make_unique<QTimer>()) {
  // A menu-bar item opens its menu on any click; the tray's context menu answers the right button only.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger || !menu_) return;
    auto* menu = &menu_->qmenu();
    auto area = tray_->geometry();
    menu->popup(area.isValid() ? area.bottomLeft() : QCursor::pos());
  });
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { sync(); });
  timer_->start(250);
  sync();
}

QtStatusIcon::~QtStatusIcon() = default;

QMenu* QtStatusIcon::menu() const { return menu_ ? &menu_->qmenu() : nullptr; }

void QtStatusIcon::sync() {
  if (item_->imageSymbol != shownSymbol_) {
    tray_->setIcon(QtStatusBar::symbol(item_->imageSymbol));
    shownSymbol_ = item_->imageSymbol;
  }
  auto tip = QString::fromStdString(item_->toolTip.empty() ? item_->accessibilityDescription : item_->toolTip);
  if (tray_->toolTip() != tip) tray_->setToolTip(tip);
  // Compares which menu object is shown, not its contents: a replaced menu gets a new renderer,
  // while the same one is synced in place.
  if (!menu_ || menu_->menu() != item_->menu) {
    menu_.reset();
    if (item_->menu) {
      menu_ = std::make_unique<QtMenuRenderer>(item_->menu, loop_);
      // The menu's own update hook runs first, as when a menu-bar menu opens.
      QObject::connect(&menu_->qmenu(), &QMenu::aboutToShow, [this] {
        menu_->menu()->open();
        menu_->sync();
      });
    }
    tray_->setContextMenu(menu());
  } else {
    menu_->sync();
  }
  const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  const bool showable = !tray_->icon().isNull() && trayAvailable;
  // An icon without an image stays hidden, and one hidden while the tray is gone is shown again by
  // the first sync after the tray returns.
  if (showable != tray_->isVisible()) tray_->setVisible(showable);
  followTray(trayAvailable);
}

void QtStatusIcon::followTray(bool trayAvailable) {
  if (trayAvailable) {
    // Forgets the gap, so the grace period counts one unbroken absence: 2 s without a tray, a
    // return, then another 2 s without opens no window.
    trayMissingSince_.reset();
    if (window_ && window_->isVisible()) window_->hide();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!trayMissingSince_) trayMissingSince_ = now;
  if (now - *trayMissingSince_ < trayGrace) return;
  if (!window_) {
    window_ = std::make_unique<QtStatusWindow>();
    if (onTrayMissing_) std::exchange(onTrayMissing_, nullptr)();
  }
  window_->present(tray_->icon(), tray_->toolTip(), menu());
}

QtStatusBar::QtStatusBar(system::MainLoop& loop, std::function<void()> onTrayMissing)
    : loop_(loop), onTrayMissing_(std::move(onTrayMissing)) {}

QtStatusBar::~QtStatusBar() = default;

std::shared_ptr<StatusItem> QtStatusBar::addItem() {
  auto item = std::make_shared<StatusItem>();
  // The first item to miss the tray announces it, once for the bar.
  auto announce = [this] {
    // Emptied before it is called, so neither a second icon nor a call made from inside the
    // callback runs it again.
    if (onTrayMissing_) std::exchange(onTrayMissing_, nullptr)();
  };
  icons_.push_back(std::make_unique<QtStatusIcon>(item, loop_, announce));
  return item;
}

bool QtStatusBar::hasSymbol(const std::string& name) const { return !symbol(name).isNull(); }

QIcon QtStatusBar::symbol(const std::string& name) {
  if (hasShippedSymbol(name)) return symbolIcon(name);
  auto themed = QString::fromStdString(name);
  if (!name.empty() && QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
  return {};
}

}  // namespace platform::app::desktop
