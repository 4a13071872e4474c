#pragma once
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::system {

// Why work run elsewhere gave no result: the exception it threw, kept whole, and
// its text.
class AsyncError {
 public:
  explicit AsyncError(std::exception_ptr exception) : exception_(std::move(exception)) {
    try {
      std::rethrow_exception(exception_);
    } catch (const std::exception& error) {
      message_ = error.what();
    } catch (...) {
      message_ = "unknown error";
    }
  }

  // The exception's what(), or "unknown error" for one that is no std::exception.
  const std::string& message() const { return message_; }
  [[noreturn]] void rethrow() const { std::rethrow_exception(exception_); }
  // The exception itself, for a describer that takes any failure.
  const std::exception_ptr& exception() const { return exception_; }

 private:
  std::exception_ptr exception_;
  std::string message_;
};

// The result of asynchronous work: its value, or the error that ended it.
template <class T>
using AsyncResult = std::expected<T, AsyncError>;

// Runs `work` here and catches what it throws into the result.
template <class Work>
auto captureResult(Work&& work) -> AsyncResult<std::invoke_result_t<Work>> {
  using T = std::invoke_result_t<Work>;
  try {
    if constexpr (std::is_void_v<T>) {
      std::forward<Work>(work)();
      return {};
    } else {
      return std::forward<Work>(work)();
    }
  } catch (...) {
    return std::unexpected(AsyncError(std::current_exception()));
  }
}

}  // namespace platform::system
