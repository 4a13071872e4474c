/*
 * Checks that desktop detection follows the display variables in the environment, and that a Qt
 * application can start and use its clipboard on the offscreen platform.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include "platform/app/Desktop.hpp"
#include "tests/support/ScopedEnv.hpp"

TEST(Desktop, DetectsDisplayFromEnvironment) {
  vesk::testing::ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
  {
    vesk::testing::ScopedEnv noDisplay("DISPLAY", nullptr);
    EXPECT_FALSE(platform::app::hasDesktop());
  }
  vesk::testing::ScopedEnv display("DISPLAY", ":7");
  EXPECT_TRUE(platform::app::hasDesktop());
}

// The desktop toolkit starts without a display server and its clipboard round-trips text.
TEST(Desktop, ToolkitRunsOffscreen) {
  // Qt picks its platform plugin while QApplication is constructed, so the variable has to be set
  // first.
  vesk::testing::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "platform_app_tests";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::clipboard()->setText("pasted");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "pasted");
}
