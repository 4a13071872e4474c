#pragma once
// When the writer's checkpoint once it stops writing is due: a second after the last write, so
// that little of what is stored lives in the log alone while Vesk waits for the next dictation.
// A checkpoint that a reader kept from emptying the log is due again after twice as long as the
// last wait, up to a minute; the next write starts over. The store's caller asks on a timer of
// its own (VeskStore::checkpoint_when_idle): the store starts no thread. Used under the store's
// lock.
#include <algorithm>
#include <chrono>
#include <optional>

namespace vesk_core::ffi {

class IdleCheckpoint {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kPause{1};
  static constexpr std::chrono::seconds kLongestWait{60};

  void wrote() {
    wait_ = kPause;
    due_ = Clock::now() + wait_;
  }
  bool due() const { return due_ && Clock::now() >= *due_; }
  // After the checkpoint: whether it left the log empty.
  void checkpointed(bool empty) {
    if (empty) {
      due_.reset();
      return;
    }
    wait_ = std::min<Clock::duration>(wait_ * 2, kLongestWait);
    due_ = Clock::now() + wait_;
  }

 private:
  std::optional<Clock::time_point> due_;
  Clock::duration wait_ = kPause;
};

}  // namespace vesk_core::ffi
