#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "platform/system/SystemLog.hpp"
#include "tests/support/TempDir.hpp"

using vesk::VeskFileLog;

namespace {
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

TEST(VeskLog, ShowsStoreErrorsInTheirPlainForm) {
  EXPECT_EQ(vesk::logDescription(vesk::VeskError::Failure("term cannot be empty")),
            "Failure(message: \"term cannot be empty\")");
  EXPECT_EQ(vesk::logDescription(std::runtime_error("disk full")), "disk full");
}

TEST(VeskFileLog, FormatsUtcTimeWithMillisecondsAndPid) {
  auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797364679123));
  EXPECT_EQ(VeskFileLog::formatLine(time, 4242, "a\nb\nc"), "2026-12-15T19:57:59.123Z [4242] a\nb\nc\n");
  EXPECT_EQ(VeskFileLog::formatLine(time, 1, ""), "2026-12-15T19:57:59.123Z [1] \n");
}

TEST(VeskFileLog, CreatesTheFolderAndAppendsAcrossRuns) {
  vesk::testing::TempDir dir;
  auto folder = dir / "Logs" / "Vesk";
  {
    VeskFileLog first(folder);
    ASSERT_TRUE(first.isOpen());
    first.write("one");
  }
  VeskFileLog second(folder);
  second.write("two");
  auto text = readFile(folder / "vesk.log");
  EXPECT_NE(text.find("] one\n"), std::string::npos);
  EXPECT_GT(text.find("] two\n"), text.find("] one\n"));
}

TEST(VeskFileLog, UnusableFolderTurnsTheFileCopyOff) {
  vesk::testing::TempDir dir;
  { std::ofstream(dir / "Logs") << "a file where the folder should be"; }
  VeskFileLog log(dir / "Logs" / "Vesk");
  EXPECT_FALSE(log.isOpen());
  log.write("lost");
}

TEST(VeskLog, GoesToStandardOutputAndTheSystemLog) {
  platform::system::SystemLog::clearRecords();
  testing::internal::CaptureStdout();
  vesk::veskLog("first\nsecond\nthird");
  vesk::veskLog("");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] first\nsecond\nthird\n[vesk] \n");
  auto records = platform::system::SystemLog::records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].subsystem, "com.vesk.app");
  EXPECT_EQ(records[0].category, "pipeline");
  EXPECT_EQ(records[0].type, platform::system::LogType::default_);
  EXPECT_EQ(records[0].message, "first\nsecond\nthird");
}
