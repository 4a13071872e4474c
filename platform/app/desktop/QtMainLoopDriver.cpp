#include "platform/app/desktop/QtMainLoopDriver.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace platform::app::desktop {

QtMainLoopDriver::QtMainLoopDriver(system::MainLoop& loop)
    : loop_(loop), context_(std::make_unique<QObject>()), timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, context_.get(), [this] { service(); });
}

QtMainLoopDriver::~QtMainLoopDriver() = default;

void QtMainLoopDriver::wake() {
  if (wakePending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      context_.get(), [this] { service(); }, Qt::QueuedConnection);
}

void QtMainLoopDriver::run() {
  // The first service runs inside exec(), so that a stop asked for before run() ends it.
  wake();
  QCoreApplication::exec();
}

void QtMainLoopDriver::service() {
  wakePending_ = false;
  auto result = loop_.service();
  if (result.stopRequested) {
    timer_->stop();
    // Not quit(): that first asks every window to close and is abandoned when one
    // refuses, as the window host's windows do (closing hides them). exit() ends
    // every event loop of the thread, a modal alert's included.
    QCoreApplication::exit(0);
    return;
  }
  if (!result.nextDue) {
    timer_->stop();
    return;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*result.nextDue - loop_.clock().monotonicNow());
  timer_->start(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 24 * 3600 * 1000)));
}

}  // namespace platform::app::desktop
