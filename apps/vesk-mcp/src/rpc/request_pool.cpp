#include "apps/vesk-mcp/src/rpc/request_pool.hpp"

#include <system_error>

namespace vesk_mcp::rpc {
namespace {

using namespace std::chrono_literals;

void run(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // A task answers its own failures; nothing may escape a worker.
  }
}

}  // namespace

RequestPool::RequestPool(std::size_t workers, std::size_t queue_length) : queue_length_(queue_length) {
  workers_.reserve(workers);
  for (std::size_t k = 0; k < workers; ++k) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked (a low process limit) still serve; none at all, inline.
      break;
    }
  }
}

RequestPool::~RequestPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool RequestPool::submit(std::function<void()> task, const CancellationToken& token) {
  if (workers_.empty()) {
    run(task);
    return true;
  }
  std::unique_lock lock(mutex_);
  while (queue_.size() >= queue_length_) {
    // The token cannot wake this wait, so it is looked at now and then.
    if (token.is_cancelled()) return false;
    changed_.wait_for(lock, 50ms);
  }
  queue_.push_back(std::move(task));
  work_ready_.notify_one();
  return true;
}

bool RequestPool::wait_idle_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return queue_.empty() && running_ == 0; });
}

void RequestPool::discard_queued() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  changed_.notify_all();
}

void RequestPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    changed_.notify_all();
    lock.unlock();
    run(task);
    task = nullptr;  // what the task holds goes before the pool counts it finished
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

}  // namespace vesk_mcp::rpc
