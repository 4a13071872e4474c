#pragma once
// A value behind a mutex that stays poisoned once an operation ends abnormally
// (an exception, not an error result) while holding it: the value may be half
// updated, so every later caller is refused with the lock's message.
#include <atomic>
#include <chrono>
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

  // Like with(), for background work done in many short steps: the calls waiting for the
  // lock have it first (up to a second in all), since a thread that takes the lock back
  // right after leaving it would otherwise keep them waiting for step after step.
  template <class Body>
  auto with_after_waiting_calls(Body&& body) -> std::invoke_result_t<Body, T&> {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (waiting_.load() > 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return with(std::forward<Body>(body));
  }

  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<int> waiting_ = 0;  // calls of with() waiting for mutex_
  T value_;
  bool poisoned_ = false;
  std::string poisoned_message_;
};

}  // namespace vesk_core::ffi
