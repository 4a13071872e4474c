#pragma once
#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// Whether a failed fetch is worth another attempt, how long to wait first, and the
// loop that does it.
class RetryPolicy {
 public:
  // Thrown by an attempt in place of its real error when the server named a delay.
  // The loop unwraps it; it never escapes `withRetry`.
  class RetryAfterHint : public std::exception {
   public:
    RetryAfterHint(std::exception_ptr underlying, double retryAfter)
        : underlying(std::move(underlying)), retryAfter(retryAfter) {}
    const char* what() const noexcept override { return "retry after hint"; }
    std::exception_ptr underlying;
    double retryAfter;  // seconds
  };

  // The wait between attempts. The default sleeps on the calling thread's
  // cancellation token and throws CancellationError when it is cancelled.
  using Sleep = std::function<void(std::chrono::nanoseconds)>;
  static void setSleepForTesting(Sleep sleep);  // an empty function restores the default

  // Runs `operation(attempt)` (attempt 1 first) until it succeeds, fails with an
  // error that is not worth retrying, or `maxAttempts` attempts have failed; the
  // last error is thrown unchanged (unwrapped from a hint).
  template <typename Result>
  static Result withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                          const std::function<Result(int attempt)>& operation) {
    for (int attempt = 1;; ++attempt) {
      try {
        return operation(attempt);
      } catch (...) {
        afterFailure(std::current_exception(), label, attempt, maxAttempts, minBackoff, logger);
      }
    }
  }

  static bool isRetryable(std::exception_ptr error);
  static bool isCancellation(std::exception_ptr error);

 private:
  // Throws the underlying error when no attempt follows; otherwise logs and waits.
  static void afterFailure(std::exception_ptr thrown, const std::string& label, int attempt, int maxAttempts,
                           double minBackoff, const AppLogger& logger);
};

}  // namespace corvane
