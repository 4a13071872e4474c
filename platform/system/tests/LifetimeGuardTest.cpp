/*
 * Checks that a callback wrapped by a guard passes its arguments through while the guard exists
 * and does nothing afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/system/LifetimeGuard.hpp"

using platform::system::LifetimeGuard;

TEST(LifetimeGuard, GuardedCallbackRunsWithItsArgumentsOnlyWhileTheGuardLives) {
  std::string seen;
  auto guard = std::make_unique<LifetimeGuard>();
  std::function<void(const std::string&, int)> callback =
      guard->guard([&](const std::string& text, int count) { seen += text + std::to_string(count); });
  callback("a", 1);
  EXPECT_EQ(seen, "a1");
  // The wrapped callback outlives its guard here.
  guard.reset();
  callback("b", 2);
  EXPECT_EQ(seen, "a1");
}
