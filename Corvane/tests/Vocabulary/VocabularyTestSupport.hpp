#pragma once
// The common ground of the vocabulary-boosting tests: a home of their own (so the model
// cache starts empty), the system log's records, and the CTC stand-ins served by a
// local hub as the 110M repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/CtcStandIns.hpp"
#include "platform/system/SystemLog.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::testing {

class VocabularyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    savedHome_ = home ? home : "";
    setenv("HOME", dir.path().c_str(), 1);
    savedBaseURL_ = ModelRegistry::baseURL();
    platform::system::SystemLog::setEnabled(platform::system::LogType::debug, true);
    platform::system::SystemLog::clearRecords();
  }
  void TearDown() override {
    setenv("HOME", savedHome_.c_str(), 1);
    ModelRegistry::setBaseURL(savedBaseURL_);
    ModelHub::setOfflineMode(false);
    platform::system::SystemLog::resetEnabledTypes();
  }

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

  // The hub serves the stand-in bundle as the 110M repository.
  void serveCtcStandIns(vesk::testing::LocalHub& hub) {
    for (const auto& [path, content] : standin::ctcBundleFiles()) {
      hub.addFile(Repo(Repo::parakeetCtc110m).remotePath(), path, content);
    }
    ModelRegistry::setBaseURL(hub.baseURL());
  }

  vesk::testing::TempDir dir;

 private:
  std::string savedHome_, savedBaseURL_;
};

}  // namespace corvane::testing
