#pragma once
#include <expected>
#include <string>

namespace vesk_core::ffi {

// The one error that leaves a store operation. It has a single kind, a failure
// with a human-readable message; its displayed text is the message alone.
// `internal` marks an unexpected failure inside the library (an operation that
// ended abnormally under a lock, or a lock poisoned by one), which the C interface
// reports with the status of a panic rather than as an ordinary error.
struct VeskError {
  std::string message;
  bool internal = false;
  // SQLite's extended result code when SQLite refused, 0 otherwise: never shown, it lets
  // a reader tell what it can do about a failure (a file read through another file's
  // log reads as damaged, a left rollback journal refuses a reader that may not write).
  int sqlite_code = 0;

  const std::string& to_string() const { return message; }
  bool operator==(const VeskError&) const = default;
};

template <class T>
using VeskResult = std::expected<T, VeskError>;

inline std::unexpected<VeskError> fail(std::string message) { return std::unexpected(VeskError{std::move(message)}); }
inline std::unexpected<VeskError> fail_sqlite(std::string message, int sqlite_code) {
  return std::unexpected(VeskError{std::move(message), false, sqlite_code});
}
inline std::unexpected<VeskError> fail_internal(std::string message) {
  return std::unexpected(VeskError{std::move(message), true});
}

}  // namespace vesk_core::ffi
