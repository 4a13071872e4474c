#pragma once
#include <expected>
#include <string>

namespace vesk_core::ffi {

// The one error that leaves a store operation. It has a single kind, a failure
// with a human-readable message; its displayed text is the message alone.
struct VeskError {
  std::string message;

  const std::string& to_string() const { return message; }
  bool operator==(const VeskError&) const = default;
};

template <class T>
using VeskResult = std::expected<T, VeskError>;

inline std::unexpected<VeskError> fail(std::string message) { return std::unexpected(VeskError{std::move(message)}); }

}  // namespace vesk_core::ffi
