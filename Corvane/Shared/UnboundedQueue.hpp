#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

// A first-in-first-out queue between threads that never blocks its producers: values
// pile up until a consumer takes them. Once closed it stays closed: pushes are refused,
// and consumers still receive what was queued before, then the end.
template <class T>
class UnboundedQueue {
 public:
  // False, and the value dropped, once the queue is closed.
  bool push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      values_.push_back(std::move(value));
    }
    changed_.notify_one();
    return true;
  }

  // Ends the queue after the values already in it.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Ends the queue and drops what it holds: its consumer has stopped reading.
  void closeAndDiscard() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      values_.clear();
    }
    changed_.notify_all();
  }

  // The next value, waiting for one; nothing once the queue is closed and empty.
  std::optional<T> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !values_.empty() || closed_; });
    return takeLocked();
  }

  // The next value if one is queued, without waiting.
  std::optional<T> tryNext() {
    std::lock_guard lock(mutex_);
    return takeLocked();
  }

  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> takeLocked() {
    if (values_.empty()) return std::nullopt;
    std::optional<T> value(std::move(values_.front()));
    values_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> values_;
  bool closed_ = false;
};

}  // namespace corvane
