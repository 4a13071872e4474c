// The X11 keyboard on an X server of the test's own; a second connection plays
// the user's hands through XTest.
#include <gtest/gtest.h>
#include <poll.h>
// After the test framework: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>

#include "platform/app/desktop/X11Keyboard.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/Patience.hpp"

using namespace std::chrono_literals;
using platform::app::KeyEvent;
using platform::app::desktop::X11Keyboard;
namespace keyevent = platform::app::keyevent;

namespace {

std::pair<std::int64_t, std::uint64_t> codeAndFlags(const KeyEvent& event) { return {event.keycode, event.flags}; }
std::pair<std::int64_t, std::uint64_t> codeAndFlags(const std::pair<std::int64_t, std::uint64_t>& change) {
  return change;
}

class X11KeyboardTest : public ::testing::Test {
 protected:
  X11KeyboardTest()
      : keyboard([this](int fd, std::function<void()> onReadable) {
          descriptor = fd;
          readable = std::move(onReadable);
          return true;
        }) {
    hands = XOpenDisplay(nullptr);
  }
  ~X11KeyboardTest() override { XCloseDisplay(hands); }

  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(hands, XKeysymToKeycode(hands, keysym), down ? True : False, CurrentTime);
    XSync(hands, False);
  }
  // Dispatches what arrives on the keyboard's connection within 10 ms.
  void dispatch() {
    pollfd wait{descriptor, POLLIN, 0};
    if (descriptor >= 0 && poll(&wait, 1, 10) > 0 && readable) readable();
  }
  // Dispatches until `done` holds; false when it does not within the patience.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + vesk::testing::patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      dispatch();
    }
    return true;
  }
  // Presses and lets go of a shift key, the left and the right one in turns, until
  // `heard` (what a listener collected) ends with the release of the last one pressed;
  // then empties it. A key pressed before the listener's selection took effect on the
  // server goes unheard; from here on none is, and none of these comes late.
  template <class Heard>
  bool listening(Heard& heard) {
    const auto deadline = std::chrono::steady_clock::now() + vesk::testing::patience;
    for (bool left = true; std::chrono::steady_clock::now() < deadline; left = !left) {
      const std::pair<std::int64_t, std::uint64_t> release{left ? 56 : 60, 0};
      key(left ? XK_Shift_L : XK_Shift_R, true);
      key(left ? XK_Shift_L : XK_Shift_R, false);
      for (const auto retry = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < retry;) {
        dispatch();
        if (!heard.empty() && codeAndFlags(heard.back()) == release) {
          heard.clear();
          return true;
        }
      }
    }
    return false;
  }

  vesk::testing::XvfbDisplay display;
  int descriptor = -1;
  std::function<void()> readable;
  X11Keyboard keyboard;
  Display* hands = nullptr;
};

std::vector<std::pair<std::int64_t, std::uint64_t>> codes(const std::vector<KeyEvent>& events) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> result;
  for (const auto& event : events) {
    EXPECT_EQ(event.type, keyevent::flagsChanged);
    result.emplace_back(event.keycode, event.flags);
  }
  return result;
}

}  // namespace

TEST_F(X11KeyboardTest, TapReportsModifierChangesWithTheFlagsStillHeld) {
  ASSERT_TRUE(keyboard.isAccessibilityTrusted(true));
  std::vector<KeyEvent> seen;
  auto tap = keyboard.createFlagsChangedTap([&](const KeyEvent& event) { seen.push_back(event); });
  ASSERT_NE(tap, nullptr);
  ASSERT_TRUE(tap->attachToMainLoop());
  ASSERT_TRUE(listening(seen));

  // Left Super held while right Super goes down and up: the release still carries Command.
  key(XK_Super_L, true);
  key(XK_Super_R, true);
  key(XK_Super_R, false);
  key(XK_Super_L, false);
  key(XK_a, true);  // not a modifier: no event
  key(XK_a, false);
  key(XK_Alt_R, true);
  key(XK_Control_R, true);
  key(XK_Control_R, false);
  key(XK_Alt_R, false);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 8; }));
  EXPECT_EQ(codes(seen), (std::vector<std::pair<std::int64_t, std::uint64_t>>{
                             {55, keyevent::maskCommand},
                             {54, keyevent::maskCommand},
                             {54, keyevent::maskCommand},
                             {55, 0},
                             {61, keyevent::maskAlternate},
                             {62, keyevent::maskAlternate | keyevent::maskControl},
                             {62, keyevent::maskAlternate},
                             {61, 0},
                         }));

  // Disabled, the tap hears nothing; a monitor hears the same changes.
  seen.clear();
  tap->setEnabled(false);
  std::vector<std::pair<std::int64_t, std::uint64_t>> monitored;
  auto token = keyboard.addGlobalFlagsChangedMonitor(
      [&](std::int64_t keycode, std::uint64_t flags) { monitored.emplace_back(keycode, flags); });
  ASSERT_TRUE(token);
  ASSERT_TRUE(listening(monitored));
  key(XK_Super_R, true);
  key(XK_Super_R, false);
  ASSERT_TRUE(pumpUntil([&] { return monitored.size() >= 2; }));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(monitored, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{54, keyevent::maskCommand}, {54, 0}}));
  keyboard.removeMonitor(*token);
  tap->invalidate();
  tap->setEnabled(true);
  // Heard by a new tap, not by the invalidated one, nor by the removed monitor.
  std::vector<KeyEvent> probe;
  auto probeTap = keyboard.createFlagsChangedTap([&](const KeyEvent& event) { probe.push_back(event); });
  ASSERT_TRUE(probeTap->attachToMainLoop());
  ASSERT_TRUE(listening(probe));
  monitored.clear();
  key(XK_Super_R, true);
  key(XK_Super_R, false);
  ASSERT_TRUE(pumpUntil([&] { return probe.size() >= 2; }));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(monitored.empty());
}

TEST_F(X11KeyboardTest, PostedCommandVPressesControlAndV) {
  std::vector<KeyEvent> seen;
  auto tap = keyboard.createFlagsChangedTap([&](const KeyEvent& event) { seen.push_back(event); });
  ASSERT_TRUE(tap->attachToMainLoop());
  ASSERT_TRUE(listening(seen));
  EXPECT_TRUE(keyboard.postKeyEvent(55, true, keyevent::maskCommand));
  EXPECT_TRUE(keyboard.postKeyEvent(9, true, keyevent::maskCommand));
  const KeyCode v = XKeysymToKeycode(hands, XK_v);
  EXPECT_TRUE(pumpUntil([&] {
    char keys[32] = {};
    XQueryKeymap(hands, keys);
    return (keys[v / 8] & (1 << (v % 8))) != 0;
  })) << "v is held";
  EXPECT_TRUE(keyboard.postKeyEvent(9, false, keyevent::maskCommand));
  EXPECT_TRUE(keyboard.postKeyEvent(55, false, 0));
  EXPECT_FALSE(keyboard.postKeyEvent(0, true, 0));  // a key the product never posts
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(codes(seen), (std::vector<std::pair<std::int64_t, std::uint64_t>>{{59, keyevent::maskControl}, {59, 0}}));
  EXPECT_FALSE(keyboard.isSecureEventInputEnabled());
}

TEST(X11KeyboardWithoutDisplay, RefusesEverything) {
  std::optional<std::string> display;
  if (const char* name = std::getenv("DISPLAY")) display = name;
  unsetenv("DISPLAY");
  {
    X11Keyboard keyboard([](int, std::function<void()>) { return true; });
    EXPECT_FALSE(keyboard.isOpen());
    EXPECT_FALSE(keyboard.isAccessibilityTrusted(false));
    EXPECT_EQ(keyboard.createFlagsChangedTap([](const KeyEvent&) {}), nullptr);
    EXPECT_FALSE(keyboard.addGlobalFlagsChangedMonitor([](std::int64_t, std::uint64_t) {}));
    EXPECT_FALSE(keyboard.postKeyEvent(9, true, 0));
  }
  if (display) setenv("DISPLAY", display->c_str(), 1);
}
