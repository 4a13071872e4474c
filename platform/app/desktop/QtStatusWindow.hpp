#pragma once
#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace platform::app::desktop {

// Where a status item lives on a desktop without a tray (a plain GNOME session): a
// small window, "Vesk Status", with the item's symbol and tooltip and a button that
// opens the item's menu, the same menu the tray would show. Closing it only
// minimizes it, so the menu stays one click away in the desktop's window list.
class QtStatusWindow final : public QWidget {
 public:
  QtStatusWindow();

  // Shows the window with the symbol, the tooltip and the menu (not owned; null for none).
  void present(const QIcon& icon, const QString& toolTip, QMenu* menu);
  QToolButton& menuButton() { return *button_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QToolButton* button_;  // owned by this widget
  QLabel* toolTip_;      // owned by this widget
};

}  // namespace platform::app::desktop
