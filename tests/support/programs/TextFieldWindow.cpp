// vesk_test_textfield STATUS-FILE [CLIPBOARD-TEXT]: a plain X11 text field for
// desktop tests, standing in for the application a user dictates into. It puts
// CLIPBOARD-TEXT on the clipboard (and keeps serving it), takes the keyboard
// focus, and every 50 ms writes three lines to STATUS-FILE: the field's text, the
// clipboard's text (each with line feeds as "\n") and the clipboard's types,
// separated by spaces.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSaveFile>
#include <QTimer>

namespace {

QByteArray escaped(const QString& text) { return text.toUtf8().replace('\\', "\\\\").replace('\n', "\\n"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication application(argc, argv);
  QApplication::setApplicationName("VeskTestField");
  const QString statusPath = QString::fromLocal8Bit(argv[1]);
  if (argc > 2) QApplication::clipboard()->setText(QString::fromLocal8Bit(argv[2]));

  QLineEdit field;
  field.setWindowTitle("Vesk test field");
  field.setMinimumWidth(600);
  field.move(100, 100);
  field.show();
  field.activateWindow();
  field.setFocus();

  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    QSaveFile status(statusPath);
    if (!status.open(QIODevice::WriteOnly)) return;
    const auto* clipboard = QApplication::clipboard()->mimeData();
    status.write(escaped(field.text()) + "\n" + escaped(QApplication::clipboard()->text()) + "\n" +
                 (clipboard != nullptr ? clipboard->formats().join(' ').toUtf8() : QByteArray()) + "\n");
    status.commit();
  });
  report.start(50);
  return QApplication::exec();
}
