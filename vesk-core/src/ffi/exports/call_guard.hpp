#pragma once
// The guard around every export: no exception ever unwinds into the caller.
#include <exception>
#include <string_view>
#include <type_traits>

#include "vesk-core/src/ffi/VeskError.hpp"
#include "vesk-core/src/ffi/exports/buffers.hpp"

namespace vesk_core::ffi::exports {

// Fills a failed call's status; the caller owns `error` from then on. A null
// status (a caller that cannot receive failures) gets the buffer released.
void set_status(CallStatus* status, int8_t code, ForeignBuffer error) noexcept;
void set_panic(CallStatus* status, std::string_view message) noexcept;
// An operation's failure: status 1 with the serialized VeskError (variant 1, then
// the message), or status 2 with the bare message for an internal failure (a lock
// poisoned by an earlier call that ended abnormally), as for a panic.
void report_error(CallStatus* status, const VeskError& error);

// The value an export returns when it fails: 0, or a buffer with null data.
template <class R>
R failure_value() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<R, ForeignBuffer>) {
    return ForeignBuffer{0, 0, nullptr};
  } else {
    return R{};
  }
}

// Runs `body` and turns anything it throws into status code 2 with the
// exception's text ("Unknown panic!" for anything that is not a std::exception).
template <class Body>
auto call_with_status(CallStatus* status, Body&& body) noexcept -> std::invoke_result_t<Body> {
  using Result = std::invoke_result_t<Body>;
  try {
    return body();
  } catch (const std::exception& e) {
    set_panic(status, e.what());
  } catch (...) {
    set_panic(status, "Unknown panic!");
  }
  return failure_value<Result>();
}

}  // namespace vesk_core::ffi::exports
