#include "vesk-core/src/ffi/IdleCheckpoint.hpp"

#include <algorithm>
#include <utility>

namespace vesk_core::ffi {

IdleCheckpoint::IdleCheckpoint(std::function<bool()> checkpoint) : checkpoint_(std::move(checkpoint)) {}

IdleCheckpoint::~IdleCheckpoint() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void IdleCheckpoint::wrote() {
  std::lock_guard lock(mutex_);
  const auto due = std::chrono::steady_clock::now() + kPause;
  // A thread waiting for an earlier time finds the later one when it wakes: dictations in a row
  // wake it once a second at most, not once each.
  const bool sooner = !due_ || due < *due_;
  due_ = due;
  retry_ = kPause;
  if (!thread_.joinable()) thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
  if (sooner) due_changed_.notify_one();
}

void IdleCheckpoint::run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!due_) {
      due_changed_.wait(lock, stop, [&] { return due_.has_value(); });
      continue;
    }
    const auto due = *due_;
    if (due_changed_.wait_until(lock, stop, due, [&] { return due_ != due; })) continue;  // written again
    if (stop.stop_requested()) break;
    lock.unlock();
    const bool empty = checkpoint_();
    lock.lock();
    if (due_ != due) continue;  // written meanwhile: due again a second after that
    if (empty) {
      due_.reset();
    } else {
      retry_ = std::min<std::chrono::steady_clock::duration>(retry_ * 2, kLongestRetry);
      due_ = std::chrono::steady_clock::now() + retry_;
    }
  }
}

}  // namespace vesk_core::ffi
