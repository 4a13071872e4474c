/*
 * Builds a window-modal warning box and hands it back unopened.
 */
#include "apps/Vesk/library/views/WindowAlert.hpp"

#include <QLabel>

namespace vesk {

QMessageBox* makeWindowAlert(QWidget* anchor, const QString& title, const QString& message) {
  auto* alert = new QMessageBox(anchor->window());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setIcon(QMessageBox::Warning);
  alert->setTextFormat(Qt::PlainText);
  alert->setWindowTitle(title);
  alert->setText(title);
  alert->setInformativeText(message);
  // Qt's own object name for the label showing the main text; where no such label is found, the
  // title keeps its normal weight.
  if (auto* heading = alert->findChild<QLabel*>("qt_msgbox_label")) {
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
  }
  return alert;
}

}  // namespace vesk
