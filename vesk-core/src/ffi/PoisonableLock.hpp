#pragma once
// A value behind a mutex that stays poisoned once an operation ends abnormally
// (an exception, not an error result) while holding it: the value may be half
// updated, so every later caller is refused with the lock's message.
#include <exception>
#include <mutex>
#include <string>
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
    std::lock_guard guard(mutex_);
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

  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_;
  bool poisoned_ = false;
  std::string poisoned_message_;
};

}  // namespace vesk_core::ffi
