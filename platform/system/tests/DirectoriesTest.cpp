/*
 * Checks the folder paths derived from HOME, with the variable set and unset, and puts the
 * environment back after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system/Directories.hpp"

namespace {

// Restores HOME after a test changes it.
class HomeGuard {
 public:
  HomeGuard() {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  // A HOME that was unset beforehand is removed again, not left as an empty string.
  ~HomeGuard() { saved_ ? setenv("HOME", saved_->c_str(), 1) : unsetenv("HOME"); }

 private:
  std::optional<std::string> saved_;
};

TEST(Directories, ResolveUnderHome) {
  HomeGuard guard;
  setenv("HOME", "/home/ada", 1);
  EXPECT_EQ(platform::system::applicationSupportDirectory(), "/home/ada/Library/Application Support");
  EXPECT_EQ(platform::system::logsDirectory(), "/home/ada/Library/Logs");
}

// With an empty home the joined path gains no leading slash.
TEST(Directories, UnsetHomeGivesRelativePaths) {
  HomeGuard guard;
  unsetenv("HOME");
  EXPECT_EQ(platform::system::homeDirectory(), "");
  EXPECT_EQ(platform::system::applicationSupportDirectory(), "Library/Application Support");
}

}  // namespace
