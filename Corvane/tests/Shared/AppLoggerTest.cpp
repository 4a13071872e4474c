/*
 * Checks the two outputs of a logger: the record in the system log and the line mirrored to
 * standard error. Each logging test sends a message through capture, then compares the captured
 * text and, where it matters, the records that SystemLog kept. Which record types are enabled is
 * state shared by the whole process, so the fixture resets it around each test. The last two tests
 * cover raw level values and the shared default subsystem, which is read when a logger is made.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Corvane/Shared/AppLogger.hpp"

using corvane::AppLogger;
using platform::system::LogType;
using platform::system::SystemLog;

namespace {

// Records are cleared before a test as well, so that a count of one means the message just logged.
// The reset on the way out keeps a type switched on or off by one test from reaching the next.
class AppLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemLog::resetEnabledTypes();
    SystemLog::clearRecords();
  }
  void TearDown() override { SystemLog::resetEnabledTypes(); }

  // Redirects standard error for a single log call, so that the returned text holds that call's
  // mirror line and nothing from the test's own output.
  static std::string capture(const AppLogger& logger, AppLogger::Level level, const std::string& message) {
    ::testing::internal::CaptureStderr();
    logger.log(level, message);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(AppLoggerTest, LevelsMapToSystemLogTypesAndOnlyWarningsAndWorseReachStandardError) {
  // Debug and info are switched on explicitly, otherwise the check for exactly one record could
  // not hold for each level.
  for (LogType type : {LogType::debug, LogType::info}) SystemLog::setEnabled(type, true);
  const AppLogger logger("sub.system", "AudioConverter");
  struct Case {
    AppLogger::Level level;
    LogType type;
    const char* label;  // nullptr: nothing on standard error
  };
  const Case cases[] = {
      {AppLogger::Level::debug, LogType::debug, nullptr},     {AppLogger::Level::info, LogType::info, nullptr},
      {AppLogger::Level::notice, LogType::default_, nullptr}, {AppLogger::Level::warning, LogType::error, "WARN"},
      {AppLogger::Level::error, LogType::error, "ERROR"},     {AppLogger::Level::fault, LogType::fault, "FAULT"},
  };
  for (const Case& c : cases) {
    SystemLog::clearRecords();
    const std::string err = capture(logger, c.level, "hello");
    const auto records = SystemLog::records();
    // A fatal check, because the lines below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, c.type);
    EXPECT_EQ(records[0].subsystem, "sub.system");
    EXPECT_EQ(records[0].category, "AudioConverter");
    EXPECT_EQ(records[0].message, "hello");
    if (c.label == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      // The time varies, so it is matched by shape: hours, minutes, seconds and three decimals.
      // regex_match has to cover the whole text, so a second line or a missing newline fails.
      const std::regex line(std::string(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[)") + c.label +
                            R"(\] \[Corvane\.AudioConverter\] hello\n)");
      EXPECT_TRUE(std::regex_match(err, line)) << err;
    }
  }
}

// A warning is recorded under the error type, so disabling that type drops the record. The mirror
// line does not depend on it.
TEST_F(AppLoggerTest, DisabledTypeSuppressesTheRecordButNotTheMirror) {
  SystemLog::setEnabled(LogType::error, false);
  const std::string err = capture(AppLogger("X"), AppLogger::Level::warning, "still here");
  EXPECT_TRUE(SystemLog::records().empty());
  EXPECT_NE(err.find("[WARN] [Corvane.X] still here\n"), std::string::npos) << err;

  // Debug is off by default: nothing recorded, nothing mirrored.
  EXPECT_EQ(capture(AppLogger("X"), AppLogger::Level::debug, "quiet"), "");
  EXPECT_TRUE(SystemLog::records().empty());
}

TEST_F(AppLoggerTest, MirrorLineKeepsMessageAsIsWithOneNewlineAndFixedPrefix) {
  const std::string err = capture(AppLogger("s", ""), AppLogger::Level::error, "two\nlines");
  // The search starts behind the varying time. Comparing the end of the match with the end of the
  // text proves that one newline was added and nothing follows it. An empty category leaves the
  // bare prefix with its dot.
  const std::size_t at = err.find("] [ERROR] [Corvane.] two\nlines\n");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(at + std::string("] [ERROR] [Corvane.] two\nlines\n").size(), err.size());
}

// Raw values 0 to 5 are valid; the neighbours 6 and -1 give an empty result. Warning and error
// share a system log type but remain distinct, ordered levels.
TEST_F(AppLoggerTest, LevelsFromRawValues) {
  EXPECT_EQ(AppLogger::levelFromRawValue(3), AppLogger::Level::warning);
  EXPECT_EQ(AppLogger::levelFromRawValue(0), AppLogger::Level::debug);
  EXPECT_EQ(AppLogger::levelFromRawValue(5), AppLogger::Level::fault);
  EXPECT_FALSE(AppLogger::levelFromRawValue(6));
  EXPECT_FALSE(AppLogger::levelFromRawValue(-1));
  EXPECT_LT(AppLogger::Level::warning, AppLogger::Level::error);
}

TEST_F(AppLoggerTest, DefaultSubsystemAppliesToLoggersMadeAfterTheChange) {
  // The default is shared state, so it is saved here and put back before the checks. The logger
  // made earlier keeps its old subsystem, and the one made during the change keeps the new one
  // after the default is restored.
  const std::string saved = AppLogger::defaultSubsystem();
  EXPECT_EQ(saved, "com.tindrel");
  const AppLogger before("Before");
  AppLogger::setDefaultSubsystem("com.example.other");
  const AppLogger after("After");
  AppLogger::setDefaultSubsystem(saved);
  EXPECT_EQ(before.subsystem(), "com.tindrel");
  EXPECT_EQ(after.subsystem(), "com.example.other");
  EXPECT_EQ(after.osLogger().subsystem(), "com.example.other");
}

}  // namespace
