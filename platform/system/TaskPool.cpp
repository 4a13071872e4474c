/*
 * Workers share one deque and run its jobs outside the lock. stop() sets the flag and clears the
 * deque under the same mutex that submit() takes, so no job can slip in afterwards.
 */
#include "platform/system/TaskPool.hpp"

namespace platform::system {

TaskPool::TaskPool(std::size_t threadCount) {
  for (std::size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    // Joined threads are no longer joinable, so the destructor may follow an explicit stop().
    if (thread.joinable()) thread.join();
  }
}

void TaskPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace platform::system
