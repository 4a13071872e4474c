/*
 * Builds a message box from an alert, blocks until it is dismissed and turns the clicked button
 * back into its index in the alert's list.
 */
#include "platform/app/desktop/QtAlerts.hpp"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace platform::app::desktop {

int QtAlerts::runModal(const Alert& alert) {
  QMessageBox box;
  // The program's name, in the title bar where a window manager draws one.
  box.setWindowTitle(QGuiApplication::applicationDisplayName());
  box.setText(QString::fromStdString(alert.messageText));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  std::vector<QAbstractButton*> buttons;
  for (const auto& title : alert.buttons) {
    buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
  }
  // An alert without buttons gets an OK button, so front() below has an element.
  if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
  box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  // A box that ends with none of these clicked counts as the first button.
  return 0;
}

}  // namespace platform::app::desktop
