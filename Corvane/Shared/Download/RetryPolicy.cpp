/*
 * Decides after each failed attempt whether another one follows. The loop in withRetry hands the
 * caught exception to afterFailure, which either throws the real error out of the loop or logs,
 * waits and returns, and returning is what starts the next attempt. The two classifiers rethrow
 * the stored exception, since its type can only be examined in a catch clause. The replaceable
 * sleep function is the only shared state and has its own mutex.
 */
#include "Corvane/Shared/Download/RetryPolicy.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/net/NetError.hpp"

namespace corvane {

namespace {
// Seconds. Limits only the delay a server names; the computed backoff has no cap.
constexpr double serverDelayCap = 30.0;
constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t cocoaUserCancelled = 3072;

std::mutex sleepMutex;
RetryPolicy::Sleep testSleep;

// The function is copied under the lock and called outside it, so a long wait blocks neither
// setSleepForTesting nor retries on other threads. A CancellationError from the default wait
// passes through afterFailure and ends the loop.
void sleepFor(std::chrono::nanoseconds duration) {
  RetryPolicy::Sleep sleep;
  {
    std::lock_guard lock(sleepMutex);
    sleep = testSleep;
  }
  if (sleep)
    sleep(duration);
  else
    platform::net::CancellationToken::current().sleepFor(duration);
}
}  // namespace

void RetryPolicy::setSleepForTesting(Sleep sleep) {
  std::lock_guard lock(sleepMutex);
  testSleep = std::move(sleep);
}

void RetryPolicy::afterFailure(std::exception_ptr thrown, const std::string& label, int attempt, int maxAttempts,
                               double minBackoff, const AppLogger& logger) {
  if (maxAttempts < 1) throw std::invalid_argument("RetryPolicy.withRetry needs at least one attempt");
  std::exception_ptr underlying = thrown;
  double hinted = 0;
  // Anything other than a hint keeps the values set above: the thrown error itself and no server
  // delay.
  try {
    std::rethrow_exception(thrown);
  } catch (const RetryAfterHint& hint) {
    underlying = hint.underlying;
    hinted = hint.retryAfter;
  } catch (...) {
  }
  if (attempt >= maxAttempts || !isRetryable(underlying)) std::rethrow_exception(underlying);

  // Doubles with each attempt, and the longer of backoff and capped server delay wins. With
  // minBackoff 1, attempt 3 gives 4 s; a hint of 10 raises that to 10 s, and a hint of 120 to 30
  // s.
  const double backoff = minBackoff * std::pow(2.0, attempt - 1);
  const double serverDelay = std::min(hinted, serverDelayCap);
  const double delay = backoff <= serverDelay ? serverDelay : backoff;
  char delayText[32];
  std::snprintf(delayText, sizeof delayText, "%.1f", delay);
  logger.warning("Download attempt " + std::to_string(attempt) + " for " + label +
                 " failed: " + describeError(underlying) + ". Retrying in " + delayText + "s" +
                 (backoff < serverDelay ? " (server Retry-After)" : "") + ".");
  sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(delay * 1e9)));
}

bool RetryPolicy::isRetryable(std::exception_ptr error) {
  using platform::net::URLError;
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const platform::net::DomainError& domainError) {
    if (domainError.domain() != URLError::errorDomain) return false;
    switch (static_cast<URLError::Code>(domainError.code())) {
      case URLError::Code::timedOut:
      case URLError::Code::cannotFindHost:
      case URLError::Code::cannotConnectToHost:
      case URLError::Code::networkConnectionLost:
      case URLError::Code::dnsLookupFailed:
      case URLError::Code::resourceUnavailable:
      case URLError::Code::notConnectedToInternet:
      case URLError::Code::secureConnectionFailed:
        return true;
      default:
        return false;
    }
  } catch (const DownloadError& downloadError) {
    switch (downloadError.kind()) {
      case DownloadError::Kind::rateLimited:
      case DownloadError::Kind::stalled:
      case DownloadError::Kind::invalidArtifact:
        return true;
      // Worth retrying only when the cause is an HTTP status from 500 to 599: a 503 is, a 404 is
      // not. A missing cause or one of another type falls through to false.
      case DownloadError::Kind::downloadFailed:
        try {
          if (downloadError.underlying()) std::rethrow_exception(downloadError.underlying());
        } catch (const platform::net::DomainError& cause) {
          return cause.domain() == "HTTP" && cause.code() >= 500 && cause.code() <= 599;
        } catch (...) {
        }
        return false;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

bool RetryPolicy::isCancellation(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const platform::net::CancellationError&) {
    return true;
  } catch (const platform::net::DomainError& first) {
    // Addresses already visited, so that a chain of underlying errors that leads back to itself
    // ends with false instead of looping forever.
    std::set<const platform::net::DomainError*> seen;
    const platform::net::DomainError* current = &first;
    std::exception_ptr keepAlive;
    while (current) {
      if ((current->domain() == platform::net::URLError::errorDomain &&
           current->code() == static_cast<std::int64_t>(platform::net::URLError::Code::cancelled)) ||
          (current->domain() == cocoaErrorDomain && current->code() == cocoaUserCancelled))
        return true;
      seen.insert(current);
      // Owns the underlying exception, because `current` goes on pointing into it after the inner
      // handler has ended.
      keepAlive = current->underlying();
      if (!keepAlive) return false;
      try {
        std::rethrow_exception(keepAlive);
      } catch (const platform::net::DomainError& next) {
        if (seen.contains(&next)) return false;
        current = &next;
      } catch (...) {
        return false;
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace corvane
