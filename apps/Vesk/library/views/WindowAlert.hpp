#pragma once
#include <QMessageBox>
#include <QString>

namespace vesk {

// An alert sheet on the window of `anchor`: a warning with a bold title over its
// message, both as plain text. It deletes itself when closed; the caller adds its
// buttons and opens it.
QMessageBox* makeWindowAlert(QWidget* anchor, const QString& title, const QString& message);

}  // namespace vesk
