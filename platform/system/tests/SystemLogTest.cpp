/*
 * Checks that records of a disabled type are dropped and that the log keeps only the newest ones.
 */
#include <gtest/gtest.h>

#include "platform/system/SystemLog.hpp"

using platform::system::LogType;
using platform::system::SystemLog;

TEST(SystemLog, KeepsEnabledRecordsUpToItsLimit) {
  // Enabled types and records are static, shared by the whole process, so leftovers of other tests
  // must go first.
  SystemLog::resetEnabledTypes();
  SystemLog::clearRecords();
  const SystemLog log("com.example", "Test");
  EXPECT_FALSE(log.isEnabled(LogType::debug));
  log.log(LogType::debug, "dropped");
  for (std::size_t i = 0; i < SystemLog::retainedRecordLimit + 2; ++i) log.log(LogType::info, std::to_string(i));
  const auto records = SystemLog::records();
  ASSERT_EQ(records.size(), SystemLog::retainedRecordLimit);
  // Two more than the limit were logged, so "0" and "1" have made room.
  EXPECT_EQ(records.front().message, "2");
  EXPECT_EQ(records.back().message, std::to_string(SystemLog::retainedRecordLimit + 1));
  EXPECT_EQ(records.back().category, "Test");
  SystemLog::clearRecords();
}
