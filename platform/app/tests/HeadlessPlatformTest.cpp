/*
 * Drives the headless pasteboard, keyboard and menu directly, without a windowing system, and
 * checks which data and events get through. The keyboard test plays both sides: it feeds key
 * events to a tap and inspects the events posted in the other direction. A manual clock supplies
 * the time, so the gap between posted events is exact.
 */
#include <gtest/gtest.h>

#include "platform/app/Menu.hpp"
#include "platform/app/headless/HeadlessPlatform.hpp"
#include "platform/system/Clock.hpp"

using platform::app::HeadlessKeyboard;
using platform::app::HeadlessPasteboard;
using platform::app::KeyEvent;
using platform::app::Menu;
using platform::app::MenuItem;
using platform::app::Pasteboard;
using platform::app::PasteboardItem;
namespace keyevent = platform::app::keyevent;

TEST(HeadlessPasteboard, KeepsItemsWithSeveralTypedEntriesInOrder) {
  HeadlessPasteboard pasteboard;
  PasteboardItem rich;
  rich.setData("public.rtf", "{\\rtf1 hi}");
  rich.setString(Pasteboard::plainTextType, "hi");
  // An entry without data still counts as a type: it is listed in its place and reads back as
  // nullopt.
  rich.setData("com.example.unreadable", std::nullopt);
  PasteboardItem second;
  second.setString(Pasteboard::plainTextType, "two");
  pasteboard.writeItems({rich, second});

  auto items = pasteboard.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].types(),
            (std::vector<std::string>{"public.rtf", Pasteboard::plainTextType, "com.example.unreadable"}));
  EXPECT_EQ(items[0].data("com.example.unreadable"), std::nullopt);
  // Both items carry plain text; the first one's "hi" is returned, not "two".
  EXPECT_EQ(pasteboard.string(), "hi");
  auto before = pasteboard.changeCount();
  pasteboard.setString("x");
  EXPECT_GT(pasteboard.changeCount(), before);
  // Setting a string replaces the whole content, so the two earlier items become one.
  EXPECT_EQ(pasteboard.items().size(), 1u);
}

TEST(HeadlessKeyboard, TapSeesEventsOnlyWhileEnabledAndHearsWhenDisabled) {
  platform::system::ManualClock clock;
  HeadlessKeyboard keyboard(clock);
  std::vector<KeyEvent> seen;
  keyboard.trusted = false;
  EXPECT_EQ(keyboard.createFlagsChangedTap([&](const KeyEvent& e) { seen.push_back(e); }), nullptr);
  EXPECT_FALSE(keyboard.isAccessibilityTrusted(true));
  EXPECT_EQ(keyboard.promptCount, 1);

  keyboard.trusted = true;
  auto tap = keyboard.createFlagsChangedTap([&](const KeyEvent& e) { seen.push_back(e); });
  ASSERT_NE(tap, nullptr);
  keyboard.feed(keyevent::flagsChanged, 54, keyevent::maskCommand);  // not attached yet
  ASSERT_TRUE(tap->attachToMainLoop());
  keyboard.feed(keyevent::flagsChanged, 54, keyevent::maskCommand);
  keyboard.disableTap(keyevent::tapDisabledByTimeout);
  keyboard.feed(keyevent::flagsChanged, 54, 0);
  EXPECT_FALSE(tap->isEnabled());
  // Of the three fed events only the middle one arrives: the first came before attaching, the last
  // after disabling. The second entry is the notice of the disabling itself.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].keycode, 54);
  EXPECT_EQ(seen[1].type, keyevent::tapDisabledByTimeout);

  keyboard.postKeyEvent(9, true, keyevent::maskCommand);
  clock.advance(std::chrono::milliseconds(10));
  keyboard.postKeyEvent(9, false, keyevent::maskCommand);
  ASSERT_EQ(keyboard.posted.size(), 2u);
  // The timestamps come from the manual clock, so the 10 ms advance shows up exactly.
  EXPECT_EQ(keyboard.posted[1].at - keyboard.posted[0].at, std::chrono::milliseconds(10));
}

TEST(Menu, ChoosingRunsTheActionOnlyForUsableItems) {
  Menu menu("main");
  int chosen = 0;
  auto item = MenuItem::make(
      "Quit Vesk", [&](MenuItem&) { ++chosen; }, "q");
  menu.addItem(item);
  menu.addItem(MenuItem::separator());
  menu.item("Quit Vesk")->choose();
  item->enabled = false;
  item->choose();
  item->enabled = true;
  item->hidden = true;
  item->choose();
  // Three calls to choose ran the action once: the disabled and the hidden item ignored theirs.
  EXPECT_EQ(chosen, 1);
  int opened = 0;
  menu.onNeedsUpdate = [&](Menu&) { ++opened; };
  menu.open();
  EXPECT_EQ(opened, 1);
}
