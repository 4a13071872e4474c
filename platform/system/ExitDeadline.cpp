/*
 * A background thread waits out the grace period and then ends the process, unless the destructor
 * sets the shared flag, wakes it and joins it first.
 */
#include "platform/system/ExitDeadline.hpp"

#include <unistd.h>

namespace platform::system {

ExitDeadline::ExitDeadline(std::chrono::milliseconds grace, std::function<void()> onExpiry, int status)
    : thread_([this, grace, onExpiry = std::move(onExpiry), status] {
        std::unique_lock lock(mutex_);
        if (disarmed_.wait_for(lock, grace, [this] { return done_; })) return;
        // The mutex is still held here, so a destructor that comes too late blocks on it and can't
        // call off the exit.
        if (onExpiry) onExpiry();
        ::_exit(status);
      }) {}

ExitDeadline::~ExitDeadline() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  disarmed_.notify_all();
  thread_.join();
}

}  // namespace platform::system
