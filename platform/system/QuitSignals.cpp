#include "platform/system/QuitSignals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace platform::system {

namespace {

// What the handler may touch: plain values and async-signal-safe calls only.
int quitPipe[2] = {-1, -1};
// Lock-free, so safe in a handler; two signals may arrive on two threads at once.
std::atomic<int> signalsSeen = 0;
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int number) {
  if (signalsSeen.fetch_add(1) == 0) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(quitPipe[1], &byte, 1);
    return;
  }
  // The signal is blocked while its handler runs: raised again, it ends the process
  // with the default action as soon as the handler returns.
  std::signal(number, SIG_DFL);
  std::raise(number);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) {
  if (::pipe2(quitPipe, O_CLOEXEC) != 0) return;
  signalsSeen = 0;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // End of file (the write end closed by the destructor) ends the thread.
  watcher_ = std::thread([onQuit = std::move(onQuit), reader = quitPipe[0]] {
    char byte = 0;
    while (::read(reader, &byte, 1) == 1) onQuit();
  });
}

QuitSignals::~QuitSignals() {
  if (!watcher_.joinable()) return;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  ::close(quitPipe[1]);
  watcher_.join();
  ::close(quitPipe[0]);
  quitPipe[0] = quitPipe[1] = -1;
}

}  // namespace platform::system
