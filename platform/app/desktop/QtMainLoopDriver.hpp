#pragma once
#include <atomic>
#include <memory>

#include "platform/system/MainLoop.hpp"

class QObject;
class QTimer;

namespace platform::app::desktop {

// Runs the application's main loop inside Qt's event loop, which must own the main
// thread to draw windows and answer the X server (the clipboard, the tray). Work
// the main loop has ready runs from a queued call; the next timer is a Qt timer.
// The QApplication exists for the driver's whole life. Main thread, except wake().
class QtMainLoopDriver final : public system::MainLoopDriver {
 public:
  explicit QtMainLoopDriver(system::MainLoop& loop);
  ~QtMainLoopDriver() override;
  QtMainLoopDriver(const QtMainLoopDriver&) = delete;
  QtMainLoopDriver& operator=(const QtMainLoopDriver&) = delete;

  void wake() override;
  void run() override;

 private:
  void service();

  system::MainLoop& loop_;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QTimer> timer_;
  // A queued service call is on its way; further wakes need none.
  std::atomic<bool> wakePending_ = false;
};

}  // namespace platform::app::desktop
