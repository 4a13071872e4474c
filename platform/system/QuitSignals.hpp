#pragma once
#include <functional>
#include <thread>

namespace platform::system {

// SIGINT and SIGTERM as a request to quit. The first of them calls `onQuit` on a
// thread of this object's own (a program hands it on to its main loop, as a Quit
// menu item would); any later one ends the process at once, the signal's default
// way, so a quit that hangs never leaves the user with SIGKILL as the only way out.
// One per process; the default actions come back when it goes away.
class QuitSignals {
 public:
  explicit QuitSignals(std::function<void()> onQuit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // False when the pipe the handler writes into could not be made: nothing is installed.
  bool installed() const { return watcher_.joinable(); }

 private:
  std::thread watcher_;
};

}  // namespace platform::system
