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

RequestPool::RequestPool(std::size_t workers, std::size_t queue_length)
    : max_workers_(workers), queue_length_(queue_length) {
  workers_.reserve(workers);
}

std::size_t RequestPool::worker_count() {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

bool RequestPool::start_worker_if_needed() {
  if (queue_.size() <= idle_ || workers_.size() >= max_workers_) return true;
  try {
    workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked (a low process limit) still serve; none at all, inline.
  }
  return !workers_.empty();
}

RequestPool::~RequestPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_ready_.notify_all();
  // No worker starts any more: submit() does not run during destruction.
  for (std::thread& worker : workers_) worker.join();
}

bool RequestPool::submit(std::function<void()> task, const CancellationToken& token) {
  std::unique_lock lock(mutex_);
  while (queue_.size() >= queue_length_) {
    // The token cannot wake this wait, so it is looked at now and then.
    if (token.is_cancelled()) return false;
    changed_.wait_for(lock, 50ms);
  }
  queue_.push_back(std::move(task));
  if (!start_worker_if_needed()) {
    std::function<void()> inline_task = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    run(inline_task);
    return true;
  }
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
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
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
