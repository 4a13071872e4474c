#include "platform/system/ThreadReaper.hpp"

namespace platform::system {

ThreadReaper::ThreadReaper() : thread_([this] { run(); }) {}

ThreadReaper::~ThreadReaper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

ThreadReaper& ThreadReaper::shared() {
  static ThreadReaper reaper;
  return reaper;
}

void ThreadReaper::adopt(std::thread thread) {
  {
    std::lock_guard lock(mutex_);
    adopted_.push_back(std::move(thread));
  }
  wake_.notify_one();
}

void ThreadReaper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !adopted_.empty(); });
    // Once stopping, the queue is drained before returning: a thread adopted on the
    // way out is still joined.
    if (adopted_.empty()) return;
    auto thread = std::move(adopted_.front());
    adopted_.pop_front();
    lock.unlock();
    thread.join();
    lock.lock();
  }
}

}  // namespace platform::system
