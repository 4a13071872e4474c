// The program's life on a desktop of the test's own (Xvfb, a tray host, a PulseAudio
// server): one copy per user, whose second start brings the first one's window up, a
// copy that may not start saying why in a dialog, and a quit that ends the process at
// once whatever windows are open. The tests wait
// for events, never for a span of time a loaded machine may overrun.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/DesktopServices.hpp"
#include "tests/support/QtEventPump.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/X11Windows.hpp"
#include "tests/support/XTestKeyboard.hpp"

using namespace std::chrono_literals;
using vesk::testing::BackgroundProcess;
using vesk::testing::waitFor;

namespace {

bool logHas(const BackgroundProcess& process, const std::string& text) {
  return process.logText().find(text) != std::string::npos;
}

bool windowShown(const std::string& title) {
  const auto titles = vesk::testing::shownWindowTitles();
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// When the program's own log file first has a line with `text`, by the time the line carries.
std::optional<std::chrono::system_clock::time_point> loggedAt(const std::filesystem::path& logFile,
                                                              const std::string& text) {
  std::ifstream in(logFile);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) == std::string::npos) continue;
    std::tm utc{};
    int millis = 0;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &millis) != 7)
      return std::nullopt;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(::timegm(&utc)) + std::chrono::milliseconds(millis);
  }
  return std::nullopt;
}

// The program with a home of its own, and a hub on this machine that is not there.
std::map<std::string, std::optional<std::string>> programEnvironment(const std::filesystem::path& home) {
  return {{"HOME", home.string()}, {"REGISTRY_URL", "http://127.0.0.1:9"}};
}

}  // namespace

TEST(DesktopLifecycle, ASecondStartShowsTheWindowOfTheFirstAndQuitEndsItPromptlyWithTheWindowOpen) {
  vesk::testing::TempDir dir;
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  BackgroundProcess trayHost({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64",
                              "--heighttype", "pixel", "--height", "32"},
                             dir.path() / "trayer.log");
  vesk::testing::XTestKeyboard hands;
  ASSERT_TRUE(hands.isOpen());

  struct Case {
    const char* name;
    std::function<void(BackgroundProcess&)> quit;
  };
  const Case cases[] = {
      {"SIGTERM", [](BackgroundProcess& vesk) { ::kill(vesk.pid(), SIGTERM); }},
      // The library window has the focus: its Control-Q is the Quit item's key.
      {"Control-Q",
       [&](BackgroundProcess&) {
         hands.key("Control_L", true);
         hands.key("q", true);
         hands.key("q", false);
         hands.key("Control_L", false);
       }},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = dir.path() / ("home-" + std::to_string(++run));
    std::filesystem::create_directories(home);
    BackgroundProcess vesk({VESK_PROGRAM}, dir.path() / ("vesk-" + std::to_string(run) + ".log"),
                           programEnvironment(home));
    ASSERT_TRUE(waitFor([&] { return logHas(vesk, "desktop: X11 display"); })) << vesk.logText();
    // The store opens on a worker of its own; asked for before it has, the window shows on
    // this display without a window manager but may not get the keyboard's focus.
    ASSERT_TRUE(waitFor([&] { return logHas(vesk, "store open at "); })) << vesk.logText();
    EXPECT_FALSE(windowShown("Vesk"));

    // A second start finds the first, brings its library window up and ends.
    BackgroundProcess second({VESK_PROGRAM}, dir.path() / ("second-" + std::to_string(run) + ".log"),
                             programEnvironment(home));
    const auto secondStatus = second.waitForExit();
    ASSERT_TRUE(secondStatus) << second.logText();
    EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0) << *secondStatus;
    EXPECT_TRUE(logHas(
        second, "Vesk is already running (process " + std::to_string(vesk.pid()) + "): asked it to show its window."))
        << second.logText();
    EXPECT_FALSE(logHas(second, "Vesk 0.1.0 starting.")) << second.logText();
    EXPECT_TRUE(waitFor([&] { return windowShown("Vesk"); })) << vesk.logText();
    EXPECT_TRUE(logHas(vesk, "another start of Vesk asked for its window.")) << vesk.logText();
    // Shown, it takes the keyboard's focus (a desktop without a window manager gives it once
    // the window is mapped): then keys go to it.
    EXPECT_TRUE(waitFor([] { return vesk::testing::hasKeyboardFocus("Vesk"); })) << vesk.logText();

    // The window stays open: the quit alone ends the loop, the program says goodbye and
    // the process ends, with status 0. Its promptness is the program's own deadline,
    // which cuts off what is left a second after the loop (tested with the deadline),
    // not a span of time this test could measure on a loaded machine.
    c.quit(vesk);
    const auto status = vesk.waitForExit();
    ASSERT_TRUE(status) << "still running after the quit\n" << vesk.logText();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(logHas(vesk, "bye.")) << vesk.logText();
  }
}

TEST(DesktopLifecycle, WithoutATrayTheMenuLivesInAWindowUntilATrayAppears) {
  vesk::testing::TempDir dir;
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(home);
  BackgroundProcess vesk({VESK_PROGRAM}, dir.path() / "vesk.log", programEnvironment(home));
  ASSERT_TRUE(waitFor([&] { return logHas(vesk, "desktop: X11 display"); })) << vesk.logText();
  // A tray that is late at login gets a few seconds before the window stands in: the
  // window comes only after the program has given up on a tray and said so, seconds
  // after it started by the times of its own log.
  const std::string announcement = "no system tray on this desktop: the status menu is in the window \"Vesk Status\"";
  bool shownBeforeTheAnnouncement = false;
  ASSERT_TRUE(waitFor([&] {
    const bool shown = windowShown("Vesk Status");
    const bool announced = logHas(vesk, announcement);  // read after the window: it is said before the window shows
    shownBeforeTheAnnouncement = shownBeforeTheAnnouncement || (shown && !announced);
    return shown;
  })) << vesk.logText();
  EXPECT_FALSE(shownBeforeTheAnnouncement) << vesk.logText();
  const auto logFile = home / "Library/Logs/Vesk/vesk.log";
  const auto started = loggedAt(logFile, "desktop: X11 display");
  const auto announced = loggedAt(logFile, announcement);
  ASSERT_TRUE(started && announced) << vesk.logText();
  EXPECT_GE(*announced - *started, 2s) << vesk.logText();

  BackgroundProcess trayHost({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64",
                              "--heighttype", "pixel", "--height", "32"},
                             dir.path() / "trayer.log");
  EXPECT_TRUE(waitFor([&] { return !windowShown("Vesk Status"); })) << vesk.logText();
  trayHost.stop();
  EXPECT_TRUE(waitFor([&] { return windowShown("Vesk Status"); })) << vesk.logText();
  // Said once, however often the tray comes and goes.
  const auto log = vesk.logText();
  EXPECT_EQ(log.find(announcement), log.rfind(announcement)) << log;
  EXPECT_EQ(vesk.stop(), 0) << vesk.logText();
}

// A copy started on a data folder that another copy holds (from another session: another
// runtime folder, as two logins of one user or two machines sharing the home) does not
// start, and says why where the user looks: in a dialog on the display, besides the log.
// Once it was said only on standard output and in the log, which nobody sees who started
// Vesk from a desktop's menu. The copy ends, with status 1, when the dialog is closed.
TEST(DesktopLifecycle, ACopyThatMayNotStartSaysWhyInADialog) {
  vesk::testing::TempDir dir;
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(home);
  auto sessionEnvironment = [&](const std::string& session) {
    const auto runtime = dir.path() / ("run-" + session);
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto environment = programEnvironment(home);
    environment["XDG_RUNTIME_DIR"] = runtime.string();
    return environment;
  };
  BackgroundProcess first({VESK_PROGRAM}, dir.path() / "first.log", sessionEnvironment("one"));
  ASSERT_TRUE(waitFor([&] { return logHas(first, "desktop: X11 display"); })) << first.logText();
  EXPECT_FALSE(windowShown("Vesk"));

  BackgroundProcess second({VESK_PROGRAM}, dir.path() / "second.log", sessionEnvironment("two"));
  ASSERT_TRUE(waitFor([&] { return windowShown("Vesk"); })) << second.logText();
  const auto folder = home / "Library" / "Application Support" / "Vesk";
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_TRUE(logHas(second, "Vesk is already running on " + folder.string() + ": the copy running as process " +
                                 std::to_string(first.pid()) + " on " + host))
      << second.logText();
  EXPECT_FALSE(second.waitForExit(std::chrono::milliseconds(500))) << "ended before its dialog was closed";
  vesk::testing::saveScreenshotOfTheDisplay(SCREENSHOT_DIR, "refused-second-copy");

  // The dialog's button has the focus: Return closes it, and the copy ends.
  vesk::testing::XTestKeyboard hands;
  ASSERT_TRUE(hands.isOpen());
  hands.key("Return", true);
  hands.key("Return", false);
  const auto status = second.waitForExit();
  ASSERT_TRUE(status) << "still running with its dialog closed\n" << second.logText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_FALSE(logHas(second, "Vesk 0.1.0 starting.")) << second.logText();
  EXPECT_TRUE(first.running());
  EXPECT_EQ(first.stop(), 0) << first.logText();
}
