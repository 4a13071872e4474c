#pragma once
#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

namespace vesk {

// The library and settings windows' own Control-key table (the Command keys of
// the original desktop, on Control here). For a key press in the window that
// nothing else claimed as a shortcut, with exactly Control held (Caps Lock on
// counts as another modifier): W closes the window, M minimizes it, Q quits;
// A, C, V, X and Z send select-all, copy, paste, cut and undo to the focused
// widget or the nearest parent that has them, and Shift-Control-Z sends redo.
// A press that no widget takes goes on as if the table were not there.
class CommandKeyTable final : public QObject {
 public:
  // Watches the key presses of the window that `content` is in; `quit` ends the application.
  CommandKeyTable(QWidget& content, std::function<void()> quit);
  ~CommandKeyTable() override;

  // Whether the table handled the press (it then goes no further).
  bool handle(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool sendToFocus(const char* action);

  QWidget& content_;
  std::function<void()> quit_;
};

}  // namespace vesk
