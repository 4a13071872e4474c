// vesk_test_textfield STATUS-FILE [CLIPBOARD-TEXT [BUSY-MS]]: a plain X11 text field for
// desktop tests, standing in for the application a user dictates into. It puts
// CLIPBOARD-TEXT on the clipboard (and keeps serving it), takes the keyboard focus,
// and every 50 ms writes three lines to STATUS-FILE: the field's text (line feeds as
// "\n"), how many Control-V presses it has had, and when its text last changed
// (CLOCK_MONOTONIC in nanoseconds, 0 before). With BUSY-MS, each Control-V finds it
// busy for that long before it pastes, as a loaded editor, a browser tab or a remote
// window is (the count is written before); with BUSY-MS -1 it never pastes, as a
// terminal whose shell reads Control-V as a quoted insert. It reads the clipboard only
// to paste, as such windows do: tests read it with xclip. Without CLIPBOARD-TEXT it
// leaves the clipboard alone.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <ctime>

namespace {

QByteArray escaped(const QString& text) { return text.toUtf8().replace('\\', "\\\\").replace('\n', "\\n"); }

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

class Field final : public QLineEdit {
 public:
  Field(QString statusPath, int busyMs) : statusPath_(std::move(statusPath)), busyMs_(busyMs) {
    connect(this, &QLineEdit::textChanged, [this] { changedAt_ = monotonicNanoseconds(); });
  }

  void report() const {
    QSaveFile status(statusPath_);
    if (!status.open(QIODevice::WriteOnly)) return;
    status.write(escaped(text()) + "\n" + QByteArray::number(pasteKeys_) + "\n" + QByteArray::number(changedAt_) +
                 "\n");
    status.commit();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier) != 0) {
      ++pasteKeys_;
      report();
      if (busyMs_ < 0) return;
      if (busyMs_ > 0) QThread::msleep(static_cast<unsigned long>(busyMs_));
    }
    QLineEdit::keyPressEvent(event);
  }

 private:
  QString statusPath_;
  int busyMs_;
  int pasteKeys_ = 0;
  long long changedAt_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication application(argc, argv);
  QApplication::setApplicationName("VeskTestField");
  if (argc > 2) QApplication::clipboard()->setText(QString::fromLocal8Bit(argv[2]));

  Field field(QString::fromLocal8Bit(argv[1]), argc > 3 ? std::atoi(argv[3]) : 0);
  field.setWindowTitle("Vesk test field");
  field.setMinimumWidth(600);
  field.move(100, 100);
  field.show();
  field.activateWindow();
  field.setFocus();

  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] { field.report(); });
  report.start(50);
  return QApplication::exec();
}
