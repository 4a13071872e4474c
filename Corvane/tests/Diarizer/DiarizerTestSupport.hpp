#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "platform/system/SystemLog.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::testing {

// Clears the system log (debug records included) before each test.
class LogCapturingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::system::SystemLog::setEnabled(platform::system::LogType::debug, true);
    platform::system::SystemLog::clearRecords();
  }
  void TearDown() override { platform::system::SystemLog::resetEnabledTypes(); }

  static std::vector<std::string> messages(const std::string& category) {
    std::vector<std::string> out;
    for (const auto& record : platform::system::SystemLog::records()) {
      if (record.category == category) out.push_back(record.message);
    }
    return out;
  }
  static bool logged(const std::string& category, const std::string& message) {
    const auto all = messages(category);
    return std::find(all.begin(), all.end(), message) != all.end();
  }
};

// HOME in a temporary folder (so the models root lies there) and the hub's address
// and offline mode restored after each test.
class TemporaryHomeTest : public LogCapturingTest {
 protected:
  void SetUp() override {
    LogCapturingTest::SetUp();
    const char* home = std::getenv("HOME");
    savedHome_ = home ? home : "";
    setenv("HOME", dir.path().c_str(), 1);
    savedBaseURL_ = ModelRegistry::baseURL();
  }
  void TearDown() override {
    setenv("HOME", savedHome_.c_str(), 1);
    ModelRegistry::setBaseURL(savedBaseURL_);
    ModelHub::setOfflineMode(false);
    LogCapturingTest::TearDown();
  }

  vesk::testing::TempDir dir;

 private:
  std::string savedHome_, savedBaseURL_;
};

inline std::vector<float> randomUnitVector(std::mt19937& random, std::size_t dimension = 256) {
  std::normal_distribution<float> normal;
  std::vector<float> vector(dimension);
  for (float& value : vector) value = normal(random);
  double norm = 0;
  for (float value : vector) norm += static_cast<double>(value) * value;
  for (float& value : vector) value = static_cast<float>(value / std::sqrt(norm));
  return vector;
}

// The unit vector along axis `axis`.
inline std::vector<float> basisVector(std::size_t axis, std::size_t dimension = 256) {
  std::vector<float> vector(dimension, 0.0f);
  vector[axis] = 1.0f;
  return vector;
}

}  // namespace corvane::testing
