#pragma once
// The set-up of the synthesis engines' download tests: a temporary home
// (TemporaryHomeTest) and a local hub that the registry points at, online, with download
// retries that do not sleep.
#include <chrono>
#include <cstddef>
#include <string>

#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/RetryPolicy.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"

namespace corvane::testing {

class TtsHubTest : public TemporaryHomeTest {
 protected:
  TtsHubTest() {
    ModelRegistry::setBaseURL(hub.baseURL());
    ModelHub::setOfflineMode(false);
    RetryPolicy::setSleepForTesting([](std::chrono::nanoseconds) {});
  }
  ~TtsHubTest() override { RetryPolicy::setSleepForTesting({}); }

  // Requests for files (not listings) whose path holds `fragment`.
  std::size_t fileRequests(const std::string& fragment) const {
    std::size_t count = 0;
    for (const auto& request : hub.requestsFor(fragment))
      if (request.path.find("/resolve/") != std::string::npos) ++count;
    return count;
  }

  vesk::testing::LocalHub hub;
};

}  // namespace corvane::testing
