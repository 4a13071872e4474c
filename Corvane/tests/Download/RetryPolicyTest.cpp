/*
 * Checks the retry loop, the sorting of errors into retryable, cancelled and final, and the texts
 * of download errors. The fixture replaces the real sleep with a function that records each delay,
 * so the tests run without waiting and can compare the delays themselves. A scripted list of
 * errors drives the loop, with one error consumed per attempt until the list is used up. The sleep
 * hook and the log are shared by the process, so set-up clears the log and tear-down removes the
 * hook.
 */
#include <gtest/gtest.h>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/RetryPolicy.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/net/NetError.hpp"

using namespace corvane;
using platform::net::DomainError;
using platform::net::URLError;
using vesk::testing::logLines;

namespace {

class RetryPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is the process's: start without the lines of tests run before in it.
    platform::system::SystemLog::clearRecords();
    // Records the delay in seconds instead of waiting.
    RetryPolicy::setSleepForTesting([this](std::chrono::nanoseconds delay) { waits.push_back(delay.count() / 1e9); });
  }
  // The hook captures this fixture, so it must go before the fixture is destroyed. An empty
  // function brings back the default wait.
  void TearDown() override { RetryPolicy::setSleepForTesting({}); }

  // Fails with `errors[attempt - 1]` while there is one, then returns the attempt number.
  int run(int maxAttempts, std::vector<std::exception_ptr> errors) {
    // The 1.0 is the first backoff in seconds. Capturing by reference is fine because the loop has
    // finished by the time run returns.
    return RetryPolicy::withRetry<int>("weights.bin", maxAttempts, 1.0, logger, [&](int attempt) {
      if (attempt <= static_cast<int>(errors.size())) std::rethrow_exception(errors[attempt - 1]);
      return attempt;
    });
  }

  AppLogger logger{"RetryTest"};
  std::vector<double> waits;
};

std::exception_ptr stalled() { return std::make_exception_ptr(DownloadError::stalled("weights.bin", 120)); }
// Wraps a stall, which is retryable in itself, together with the delay a server asked for, so that
// tests can see the effect of the hint alone.
std::exception_ptr hinted(double seconds) {
  return std::make_exception_ptr(RetryPolicy::RetryAfterHint(stalled(), seconds));
}
// Puts the HTTP status into the cause and not into the outer error, so classification has to look
// inside downloadFailed to find it.
std::exception_ptr httpFailure(int status) {
  return std::make_exception_ptr(
      DownloadError::downloadFailed("f", std::make_exception_ptr(DomainError("HTTP", status, "HTTP error"))));
}

}  // namespace

TEST_F(RetryPolicyTest, DoublesTheBackoffAndLogsEachRetry) {
  // Three errors and four attempts: the fourth call succeeds and returns its own number. The wait
  // doubles after each failure, from 1 to 2 to 4 seconds.
  EXPECT_EQ(run(4, {stalled(), stalled(), stalled()}), 4);
  EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0, 4.0}));
  const auto lines = logLines("RetryTest");
  ASSERT_EQ(lines.size(), 3u);
  // The two full stops after "retry" are expected: the error text ends with one and the log
  // sentence adds its own.
  EXPECT_EQ(lines[0],
            "Download attempt 1 for weights.bin failed: Download of weights.bin stalled (no meaningful progress for "
            "120s); cancelled for retry.. Retrying in 1.0s.");
  EXPECT_TRUE(lines[2].ends_with("Retrying in 4.0s."));
}

TEST_F(RetryPolicyTest, HonoursTheServerDelayUpToItsCap) {
  struct Case {
    double hint;
    int failingAttempts;
    double expectedWait;
    bool serverSuffix;
  };
  // The wait is the larger of the backoff and the hint, with the hint capped at 30 seconds. 45 is
  // cut to 30 and beats a backoff of 1. A hint of 1 merely equals the backoff, so the log does not
  // credit the server. 0.5 arrives on the third failure, where the backoff is already 4.
  for (const Case c : {Case{45, 1, 30.0, true}, Case{1, 1, 1.0, false}, Case{0.5, 3, 4.0, false}}) {
    waits.clear();
    platform::system::SystemLog::clearRecords();
    // Plain stalls fill the earlier attempts and the hinted error comes last, so the final
    // recorded wait is the one that had a hint to consider.
    std::vector<std::exception_ptr> errors(c.failingAttempts - 1, stalled());
    errors.push_back(hinted(c.hint));
    run(4, errors);
    EXPECT_EQ(waits.back(), c.expectedWait) << c.hint;
    EXPECT_EQ(logLines("RetryTest").back().ends_with(" (server Retry-After)."), c.serverSuffix) << c.hint;
  }
}

TEST_F(RetryPolicyTest, ThrowsUnwrappedAtOnceWhenNoAttemptFollows) {
  // The last attempt: the hint's error escapes, unwrapped, without a log line or wait.
  EXPECT_THROW(run(1, {hinted(5)}), DownloadError);
  // An error that is not worth retrying ends the loop on attempt 1 of 4.
  EXPECT_THROW(run(4, {std::make_exception_ptr(DownloadError::networkDisabled("x"))}), DownloadError);
  EXPECT_THROW(run(4, {std::make_exception_ptr(DownloadError::htmlErrorResponse("x", "<html>"))}), DownloadError);
  // Covers the three runs above together: none of them may have waited or logged.
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(logLines("RetryTest").empty());
}

TEST_F(RetryPolicyTest, TheDefaultWaitStopsWhenTheTaskIsCancelled) {
  // Removes the recording hook installed by set-up, because this test is about the real wait.
  RetryPolicy::setSleepForTesting({});
  platform::net::CancellationToken token;
  token.cancel();
  // The token is already cancelled when the scope makes it current, so the one-second backoff ends
  // with a cancellation error instead of running out and starting attempt 2. The scope has to live
  // until run returns.
  platform::net::CancellationScope scope(token);
  EXPECT_THROW(run(4, {stalled()}), platform::net::CancellationError);
}

TEST(RetryPolicyClassification, SeparatesTransientFailuresFromTheRest) {
  struct Case {
    std::exception_ptr error;
    bool retryable;
    bool cancellation;
  };
  const auto url = [](URLError::Code code) { return std::make_exception_ptr(URLError(code)); };
  const auto wrapped = [](std::exception_ptr cause) {
    return std::make_exception_ptr(DomainError("Outer", 1, "outer", cause));
  };
  // Close neighbours are listed on purpose. A failed secure connection may pass, an untrusted
  // certificate will not. A 429 is retried as rateLimited, but not when it is merely the HTTP
  // cause of downloadFailed, where 503 is. No row is both retryable and a cancellation, so a
  // cancelled download is not started again.
  const Case cases[] = {
      {url(URLError::Code::timedOut), true, false},
      {url(URLError::Code::cannotFindHost), true, false},
      {url(URLError::Code::cannotConnectToHost), true, false},
      {url(URLError::Code::networkConnectionLost), true, false},
      {url(URLError::Code::dnsLookupFailed), true, false},
      {url(URLError::Code::resourceUnavailable), true, false},
      {url(URLError::Code::notConnectedToInternet), true, false},
      {url(URLError::Code::secureConnectionFailed), true, false},
      {url(URLError::Code::serverCertificateUntrusted), false, false},
      {url(URLError::Code::cancelled), false, true},
      {std::make_exception_ptr(DownloadError::rateLimited(429, "m")), true, false},
      {std::make_exception_ptr(DownloadError::invalidArtifact("p", "r")), true, false},
      {stalled(), true, false},
      {httpFailure(503), true, false},
      {httpFailure(404), false, false},
      {httpFailure(429), false, false},
      {std::make_exception_ptr(DownloadError::modelNotFound("p")), false, false},
      {std::make_exception_ptr(DownloadError::invalidResponse()), false, false},
      {std::make_exception_ptr(platform::net::CancellationError()), false, true},
      // Only the error itself is examined for transience, but a cancellation counts
      // wherever it sits in the chain of causes.
      {wrapped(url(URLError::Code::notConnectedToInternet)), false, false},
      {wrapped(wrapped(wrapped(url(URLError::Code::cancelled)))), false, true},
      {wrapped(std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 3072, "user cancelled"))), false, true},
      {std::make_exception_ptr(std::runtime_error("other")), false, false},
  };
  // An exception_ptr has no readable form, so the zero-based row number identifies the failing
  // case.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(RetryPolicy::isRetryable(cases[i].error), cases[i].retryable) << "case " << i;
    EXPECT_EQ(RetryPolicy::isCancellation(cases[i].error), cases[i].cancellation) << "case " << i;
  }
}

TEST(DownloadTypes, DefaultsAndErrorTexts) {
  const auto& config = DownloadConfig::default_();
  EXPECT_EQ(config.timeout, 1800);
  EXPECT_EQ(config.minStallBytes, 1048576);
  EXPECT_EQ(config.stallWindow, 120);
  EXPECT_EQ(config.maxConcurrentFiles, 4);

  // The stall window is cut to whole seconds and not rounded, so 7.9 prints as 7s. An empty list
  // of missing models leaves the text ending in a colon and a blank.
  const std::pair<DownloadError, std::string> cases[] = {
      {DownloadError::rateLimited(503, "slow down"), "Hugging Face rate limit encountered: slow down"},
      {DownloadError::downloadFailed("a.bin", std::make_exception_ptr(std::runtime_error("boom"))),
       "Failed to download a.bin: boom"},
      {DownloadError::modelNotFound("a.mlmodelc"), "Model file not found: a.mlmodelc"},
      {DownloadError::htmlErrorResponse("dir", "<html>"),
       "HuggingFace returned HTML instead of JSON for dir (rate limit or server issue): <html>"},
      {DownloadError::invalidArtifact("a.bin", "empty file"),
       "Downloaded artifact for a.bin is invalid (empty file); refusing to cache it."},
      {DownloadError::stalled("a.bin", 120.0),
       "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry."},
      {DownloadError::stalled("a.bin", 7.9),
       "Download of a.bin stalled (no meaningful progress for 7s); cancelled for retry."},
      {DownloadError::networkDisabled("download(vad)"), "Corvane offline mode: download(vad) blocked"},
      {DownloadError::modelMissing("vad", {"a", "b"}), "Corvane offline mode: required models missing for vad: a, b"},
      {DownloadError::modelMissing("vad", {}), "Corvane offline mode: required models missing for vad: "},
      {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
  // The status code is kept out of the text, so 429 and 503 with the same message read alike.
  EXPECT_STREQ(DownloadError::rateLimited(429, "m").what(), DownloadError::rateLimited(503, "m").what());
}
