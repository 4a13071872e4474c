#include "platform/app/desktop/QtStatusWindow.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace platform::app::desktop {

QtStatusWindow::QtStatusWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      button_(new QToolButton),
      toolTip_(new QLabel) {
  setWindowTitle("Vesk Status");
  button_->setIconSize(QSize(32, 32));
  button_->setText("Menu");
  button_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button_->setPopupMode(QToolButton::InstantPopup);
  button_->setAutoRaise(true);
  auto* note = new QLabel("This desktop shows no tray icons, so the menu is here. Closing this window minimizes it.");
  note->setWordWrap(true);
  note->setForegroundRole(QPalette::PlaceholderText);
  toolTip_->setWordWrap(true);
  auto* text = new QVBoxLayout;
  text->addWidget(toolTip_);
  text->addWidget(note);
  text->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(button_, 0, Qt::AlignTop);
  layout->addLayout(text, 1);
  setFixedWidth(380);
  // Out of the way, where a tray would be: the screen's top right corner.
  if (auto* screen = QGuiApplication::primaryScreen()) {
    const auto area = screen->availableGeometry();
    move(area.right() - 380 - 16, area.top() + 16);
  }
}

void QtStatusWindow::present(const QIcon& icon, const QString& toolTip, QMenu* menu) {
  button_->setIcon(icon);
  button_->setMenu(menu);
  button_->setEnabled(menu != nullptr);
  setWindowIcon(icon);
  toolTip_->setText(toolTip);
  // A heading that wraps to another line (a paste that waits) makes the window taller, as
  // one back on a single line makes it shorter again: the note under it never overlaps.
  setFixedHeight(layout()->totalHeightForWidth(width()));
  if (!isVisible()) show();
}

void QtStatusWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  showMinimized();
}

}  // namespace platform::app::desktop
