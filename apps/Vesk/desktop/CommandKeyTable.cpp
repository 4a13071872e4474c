/*
 * Handles Ctrl shortcuts for the window that holds `content` before its widgets see them. An
 * application-wide event filter passes each key press once to the table, which closes, minimizes
 * or quits itself and sends edit commands to the focus widget by method name. True consumes the
 * key press; false lets Qt deliver it as usual. QApplication must exist for the table's whole
 * lifetime.
 */
#include "apps/Vesk/desktop/CommandKeyTable.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace vesk {

namespace {

// X11's Lock modifier bit in a key event's native state: Caps Lock.
constexpr quint32 x11LockMask = 1u << 1;

}  // namespace

CommandKeyTable::CommandKeyTable(QWidget& content, std::function<void()> quit)
    : QObject(&content), content_(content), quit_(std::move(quit)) {
  qApp->installEventFilter(this);
}

CommandKeyTable::~CommandKeyTable() { qApp->removeEventFilter(this); }

bool CommandKeyTable::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  // Key presses go to the focus widget and then up its parents: take each once, at its first stop.
  auto* widget = static_cast<QWidget*>(watched);
  // With no focus widget the window itself counts as the first stop, so Ctrl+W still works there.
  QWidget* first = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : widget->window();
  if (widget != first || widget->window() != content_.window()) return false;
  return handle(static_cast<const QKeyEvent&>(*event));
}

bool CommandKeyTable::handle(const QKeyEvent& event) {
  // With Caps Lock on, no shortcut is taken, not even Ctrl+W.
  if (event.nativeModifiers() & x11LockMask) return false;
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
    return event.key() == Qt::Key_Z && sendToFocus("redo");
  }
  if (modifiers != Qt::ControlModifier) return false;
  switch (event.key()) {
    case Qt::Key_W:
      content_.window()->close();
      return true;
    case Qt::Key_M:
      content_.window()->showMinimized();
      return true;
    case Qt::Key_Q:
      if (quit_) quit_();
      return true;
    case Qt::Key_A:
      return sendToFocus("selectAll");
    case Qt::Key_C:
      return sendToFocus("copy");
    case Qt::Key_V:
      return sendToFocus("paste");
    case Qt::Key_X:
      return sendToFocus("cut");
    case Qt::Key_Z:
      return sendToFocus("undo");
    default:
      return false;
  }
}

bool CommandKeyTable::sendToFocus(const char* action) {
  for (QWidget* responder = QApplication::focusWidget(); responder != nullptr; responder = responder->parentWidget()) {
    if (responder->window() != content_.window()) return false;
    // Only methods known to the meta-object (slots, invokables) with no parameters match: "copy"
    // looks up "copy()". A widget without one passes the search to its parent.
    if (responder->metaObject()->indexOfMethod(QByteArray(action) + "()") >= 0) {
      return QMetaObject::invokeMethod(responder, action);
    }
  }
  return false;
}

}  // namespace vesk
