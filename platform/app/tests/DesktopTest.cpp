#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <cstdlib>

#include "platform/app/Desktop.hpp"

TEST(Desktop, DetectsDisplayFromEnvironment) {
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_FALSE(platform::app::hasDesktop());
  setenv("DISPLAY", ":7", 1);
  EXPECT_TRUE(platform::app::hasDesktop());
  unsetenv("DISPLAY");
}

// The desktop toolkit starts without a display server and its clipboard round-trips text.
TEST(Desktop, ToolkitRunsOffscreen) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "platform_app_tests";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::clipboard()->setText("pasted");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "pasted");
}
