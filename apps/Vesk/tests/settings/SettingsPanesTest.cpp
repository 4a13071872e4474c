// The "Dictation" and "General" panes' models over a running pipeline, and the
// settings window's close.
#include <fstream>

#include "apps/Vesk/settings/SettingsWindowController.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "tests/support/ScopedEnv.hpp"

using namespace std::chrono_literals;
using vesk::DictationPaneModel;
using vesk::GeneralPaneModel;

namespace {

// The base fixture is built first, so dir exists when configHome points into it, and configHome
// comes before loginItem so that the variable is set by the time loginItem is constructed.
class SettingsPanesTest : public vesk::testing::PipelineTest {
 protected:
  // The autostart entry goes to a folder of the test's own.
  vesk::testing::ScopedEnv configHome{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
  platform::system::LoginItem loginItem{"vesk", "Vesk", "/usr/bin/vesk"};

  // Each call makes a separate pane over the same pipeline, prefs and login item. A second pane
  // therefore shows what was stored, not what the first one still holds in memory.
  std::unique_ptr<GeneralPaneModel> makeGeneral() {
    return std::make_unique<GeneralPaneModel>(*pipeline, prefs, loginItem);
  }
};

TEST_F(SettingsPanesTest, KeyPaneShowsTheStoredKeyAndHandsAChoiceToThePipeline) {
  startPipeline();
  // No stored key and a stored 58 both show as 54; 61 and 62 show as stored.
  for (auto [stored, shown] :
       {std::pair<std::optional<std::int64_t>, std::int64_t>{std::nullopt, 54}, {58, 54}, {61, 61}, {62, 62}}) {
    // An empty optional removes the preference, so the first case tests a missing value and not a
    // stored zero.
    stored ? prefs.set("pttKeycode", *stored) : prefs.remove("pttKeycode");
    EXPECT_EQ(DictationPaneModel(*pipeline, prefs).keycode(), shown) << stored.value_or(-1);
  }
  // The loop left 62 stored. Removing it means the 61 checked below can only come from setKeycode.
  prefs.remove("pttKeycode");
  DictationPaneModel pane(*pipeline, prefs);
  pane.setKeycode(61);
  EXPECT_EQ(pipeline->pttKey().keycode, 61);
  EXPECT_EQ(prefs.integer("pttKeycode"), 61);
  EXPECT_TRUE(log.contains("push-to-talk key changed to right Alt."));
  // Choosing the key already in use is not a change: the log line must still be there just once.
  pane.setKeycode(61);
  auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "push-to-talk key changed to right Alt."), 1);
  // The new key dictates at once.
  keyboard.feed(platform::app::keyevent::flagsChanged, 61, platform::app::keyevent::maskAlternate);
  loop.runPending();
  EXPECT_TRUE(pipeline->isCapturing());
}

TEST_F(SettingsPanesTest, IdlePauseGoesToThePipelineAndWakesAParkedMicrophone) {
  startPipeline();
  auto pane = makeGeneral();
  EXPECT_FALSE(pane->idleEnabled());
  EXPECT_EQ(pane->idleLabel(), "After 15 minutes without dictating");

  pane->setIdleEnabled(true);
  EXPECT_EQ(prefs.integer("micIdleMinutes"), 15);
  EXPECT_EQ(pipeline->micIdleMinutes(), 15);
  // Minutes are held between 1 and 240: 0 becomes 1, 500 becomes 240 and 5 stays. The stored value
  // is the limited one, not the one asked for.
  for (auto [asked, kept] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {500, 240}, {5, 5}}) {
    pane->setIdleMinutes(asked);
    EXPECT_EQ(pane->idleMinutes(), kept);
    EXPECT_EQ(prefs.integer("micIdleMinutes"), kept);
  }
  pane->setIdleMinutes(1);
  EXPECT_EQ(pane->idleLabel(), "After 1 minute without dictating");
  // Back to five: the advance below outlasts it by one second, and it is the value expected again
  // after the pause is switched off and on.
  pane->setIdleMinutes(5);

  // Five quiet minutes after the change park the microphone; switching the pause off wakes it.
  loop.advance(5min + 1s);
  ASSERT_TRUE(pipeline->micParked());
  pane->setIdleEnabled(false);
  EXPECT_FALSE(pipeline->micParked());
  // Off is stored as 0 under the same preference that holds the minutes, so the 5 that returns
  // below cannot be read from it.
  EXPECT_EQ(prefs.integer("micIdleMinutes"), 0);
  // Switched on again, the stepper's last value comes back, and a new pane reads it.
  pane->setIdleEnabled(true);
  EXPECT_EQ(prefs.integer("micIdleMinutes"), 5);
  auto again = makeGeneral();
  EXPECT_TRUE(again->idleEnabled());
  EXPECT_EQ(again->idleMinutes(), 5);
}

TEST_F(SettingsPanesTest, LaunchAtLoginWritesTheAutostartEntryAndShowsARefusal) {
  startPipeline();
  auto pane = makeGeneral();
  EXPECT_FALSE(pane->launchAtLogin());
  pane->setLaunchAtLogin(true);
  EXPECT_TRUE(pane->launchAtLogin());
  EXPECT_FALSE(pane->loginError());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "autostart" / "vesk.desktop"));
  EXPECT_TRUE(log.contains("launch at login enabled."));
  EXPECT_TRUE(makeGeneral()->launchAtLogin());
  pane->setLaunchAtLogin(false);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "autostart" / "vesk.desktop"));
  EXPECT_TRUE(log.contains("launch at login disabled."));

  // The desktop refuses: the autostart folder is a file.
  std::filesystem::remove_all(dir.path() / "config" / "autostart");
  // A regular file where the folder belongs makes creating the entry fail whatever rights the test
  // runs with, which removing write permission would not do for root.
  std::ofstream(dir.path() / "config" / "autostart") << "not a folder";
  pane->setLaunchAtLogin(true);
  // The switch shows the real state after the failure, not the state asked for.
  EXPECT_FALSE(pane->launchAtLogin());
  ASSERT_TRUE(pane->loginError());
  // rfind from position 0 can match only at the start, so this is a prefix check that leaves the
  // rest of the message open.
  EXPECT_EQ(pane->loginError()->rfind("Couldn't enable launch at login: cannot create ", 0), 0) << *pane->loginError();
  EXPECT_TRUE(log.anyContains("launch-at-login change failed: cannot create "));
  std::filesystem::remove(dir.path() / "config" / "autostart");
  pane->setLaunchAtLogin(true);
  EXPECT_TRUE(pane->launchAtLogin());
  EXPECT_FALSE(pane->loginError());
}

// Clean-up edits reach dictation when the window closes, and every close rebuilds.
TEST_F(SettingsPanesTest, ClosingTheWindowAppliesTheCleanupSettings) {
  vesk::testing::ChatServer server;
  startPipeline();
  auto env = environment();
  // The controller hands its view model over inside a std::any; this factory moves it into the
  // window it returns.
  vesk::SettingsWindowController settings(env, *pipeline, [](std::any viewModel) {
    auto window = std::make_unique<platform::app::Window>();
    window->viewModel = std::move(viewModel);
    return window;
  });
  auto& window = *settings.window();
  EXPECT_FALSE(window.visible);
  window.makeKeyAndOrderFront();
  window.userClosed();
  ASSERT_TRUE(loop.runUntil([&] { return log.contains("cleanup settings reloaded — cleanup: off."); }));

  window.makeKeyAndOrderFront();
  auto& pane = settings.model().cleanup();
  pane.setEnabled(true);
  pane.setURL(server.baseURL());
  pane.setModel("m1");
  // The predicate is never true, so the loop runs for the full 100 ms. That gives a rebuild
  // triggered by the edits themselves time to show up before the check that there is no cleaner.
  loop.runUntil([] { return false; }, 100ms);
  EXPECT_FALSE(pipeline->cleaner());
  window.userClosed();
  ASSERT_TRUE(loop.runUntil([&] { return pipeline->cleaner().has_value(); }));
  EXPECT_EQ(pipeline->cleaner()->model(), "m1");
  EXPECT_EQ(pipeline->cleanupDescription(), "Cleanup: m1 @ " + server.baseURL());
}

}  // namespace
