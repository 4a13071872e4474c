#pragma once
// Runs Qt's event loop (and with it a main loop a Qt driver runs) from a test, for
// tests of widgets and windows on a display of their own.
#include <QCoreApplication>
#include <chrono>
#include <functional>

namespace vesk::testing {

// Processes events until `done` answers true; false when `timeout` passed first.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Processes events for `duration`.
inline void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

}  // namespace vesk::testing
