#pragma once
#include <gtest/gtest.h>

#include <string>

#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::testing {

// The common ground of the model tests: the system log's records from a clean start (debug
// ones included), HOME in a temporary folder (so the model caches start empty there), and
// the hub's address and offline mode put back after each test.
class TemporaryHomeTest : public ::testing::Test {
 protected:
  ~TemporaryHomeTest() override {
    ModelRegistry::setBaseURL(savedBaseURL_);
    ModelHub::setOfflineMode(false);
  }

  vesk::testing::LogCapture log{{}, vesk::testing::LogCapture::Debug::on};
  vesk::testing::TempDir dir;

 private:
  vesk::testing::ScopedEnv home_{"HOME", dir.path().c_str()};
  std::string savedBaseURL_ = ModelRegistry::baseURL();
};

}  // namespace corvane::testing
