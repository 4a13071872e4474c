#pragma once
// A value behind a mutex that stays poisoned once an operation ends abnormally
// (an exception, not an error result) while holding it: the value may be half
// updated, so every later caller is refused with the lock's message.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core::ffi {

template <class T>
class PoisonableLock {
 public:
  PoisonableLock(T value, std::string poisoned_message)
      : value_(std::move(value)), poisoned_message_(std::move(poisoned_message)) {}

  // Runs `body(T&)` under the lock. The body returns a VeskResult; an exception
  // escaping it poisons the lock and becomes an internal failure, as does every
  // later call.
  template <class Body>
  auto with(Body&& body) -> std::invoke_result_t<Body, T&> {
    auto result = locked(std::forward<Body>(body));
    last_call_end_ns_.store(now_ns());
    return result;
  }

  // Like with(), for background work done in many short steps: the calls have the lock
  // first (up to a second in all), those waiting for it and those that left it within the
  // last few milliseconds, since a caller making a run of calls (a backlog stored batch by
  // batch, a listing page by page) comes back right after leaving it, and a thread that
  // takes the lock back at once would otherwise keep it waiting for step after step.
  template <class Body>
  auto with_after_waiting_calls(Body&& body) -> std::invoke_result_t<Body, T&> {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((waiting_.load() > 0 || now_ns() - last_call_end_ns_.load() < kCallerComesBackNs) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return locked(std::forward<Body>(body));
  }

  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  static constexpr int64_t kCallerComesBackNs = 20'000'000;
  static int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  template <class Body>
  auto locked(Body&& body) -> std::invoke_result_t<Body, T&> {
    waiting_.fetch_add(1);
    std::lock_guard guard(mutex_);
    waiting_.fetch_sub(1);
    if (poisoned_) return fail_internal(poisoned_message_);
    try {
      return std::forward<Body>(body)(value_);
    } catch (const std::exception& e) {
      poisoned_ = true;
      return fail_internal(std::string("internal error: ") + e.what());
    } catch (...) {
      poisoned_ = true;
      return fail_internal("internal error");
    }
  }

  mutable std::mutex mutex_;
  std::atomic<int> waiting_ = 0;               // calls waiting for mutex_
  std::atomic<int64_t> last_call_end_ns_ = 0;  // when a call of with() last left the lock
  T value_;
  bool poisoned_ = false;
  std::string poisoned_message_;
};

}  // namespace vesk_core::ffi
