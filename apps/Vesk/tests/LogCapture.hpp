/*
 * Lets a test check what the application logged, by emptying the system log's records at
 * construction and filtering them by subsystem at each query.
 */
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "platform/system/SystemLog.hpp"

namespace vesk::testing {

// The application's log lines since the capture began, read from the system log.
class LogCapture {
 public:
  // The records are shared by the whole process, so a second capture also empties what the first
  // would see.
  LogCapture() { platform::system::SystemLog::clearRecords(); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& record : platform::system::SystemLog::records()) {
      if (record.subsystem == "com.vesk.app") out.push_back(record.message);
    }
    return out;
  }
  bool contains(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Matches part of a message, where `contains` needs the whole.
  bool anyContains(const std::string& fragment) const {
    for (const auto& line : lines()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace vesk::testing
