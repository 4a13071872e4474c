/*
 * Checks that a generated UUID is upper case, carries the version 4 and variant digits, and
 * differs from the next.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/system/Uuid.hpp"

TEST(Uuid, CanonicalUpperCaseVersion4AndFresh) {
  const std::string a = platform::system::makeUuidString();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << a;
  EXPECT_NE(a, platform::system::makeUuidString());
}
