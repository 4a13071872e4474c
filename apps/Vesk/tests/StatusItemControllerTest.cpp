/*
 * Drives the status item's menu as a user would, by opening it and choosing items, and checks its
 * titles, tooltips, check marks and side effects. A real pipeline runs on the headless backend and
 * the manual clock, while meetings come from a fake that the tests steer. Parts of the menu follow
 * state changes at once and others are brought up to date when it opens, so whether a test calls
 * open() before it looks is part of what it checks. Store failures, permissions and log settings
 * are switched on in the fixture, often before makeMenu because start-up reads them.
 */
#include <sys/stat.h>

#include "apps/Vesk/StatusItemController.hpp"
#include "apps/Vesk/settings/SettingsWindowController.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"

using namespace std::chrono_literals;
using platform::app::MenuItem;
using vesk::MeetingState;
using vesk::StatusItemController;

namespace {

// Meeting controls without audio or a store: each change of state goes through set(), which calls
// the menu back before it returns. `now` must be set before startRecording, which calls it for the
// start time; makeMenu does that.
class FakeMeetings final : public vesk::MeetingControls {
 public:
  MeetingState state() const override { return current; }
  std::int64_t processingCount() const override { return processing; }
  void setOnStateChange(std::function<void(const MeetingState&)> callback) override { onChange = std::move(callback); }
  void startRecording() override { set(MeetingState{now()}); }
  void stopRecording() override {
    // Raised before the state changes, because the callback run by set() may ask for the count and
    // must already find this meeting in it.
    ++processing;
    set(MeetingState{});
  }
  std::vector<vesk::MeetingRecord> recentMeetings(std::uint32_t) override { return meetings; }
  // Answers before it returns. Only meeting 17 has a transcript; any other id gets nullopt, which
  // stands for nothing to copy.
  void transcript(std::int64_t id, std::function<void(std::optional<std::string>)> done) override {
    done(id == 17 ? std::optional<std::string>("SPEAKER 1: hello") : std::nullopt);
  }
  void set(MeetingState state) {
    // Stored before the callback, so that state() already agrees with what the callback is told.
    current = state;
    if (onChange) onChange(current);
  }

  std::function<platform::system::WallDate()> now;
  MeetingState current;
  // Nothing here lowers the count: a test does it by hand and then calls set() to make the change
  // known.
  std::int64_t processing = 0;
  std::vector<vesk::MeetingRecord> meetings;
  std::function<void(const MeetingState&)> onChange;
};

class StatusMenuTest : public vesk::testing::PipelineTest {
 protected:
  FakeMeetings meetings;
  // Taken when the fixture is constructed and given to the settings and the menu. The pipeline
  // gets a fresh environment in startPipeline, so a later change of `fileLog` reaches the pipeline
  // but not this copy.
  vesk::AppEnvironment env = environment();
  std::unique_ptr<vesk::SettingsWindowController> settings;
  int mainWindowShown = 0;
  std::unique_ptr<StatusItemController> menu;

  // The pipeline comes first because the settings and the menu are both built on it, and the menu
  // also takes the settings. Whatever start-up should meet, such as a load error or a refused key
  // tap, must be set before this call.
  void makeMenu() {
    meetings.now = [this] { return clock.wallNow(); };
    startPipeline();
    // Stands in for the real window: it only keeps the view model, so showing and closing can be
    // checked without drawing.
    settings = std::make_unique<vesk::SettingsWindowController>(env, *pipeline, [](std::any viewModel) {
      auto window = std::make_unique<platform::app::Window>();
      window->viewModel = std::move(viewModel);
      return window;
    });
    menu = std::make_unique<StatusItemController>(
        env, *pipeline, meetings, [this] { ++mainWindowShown; }, settings.get());
  }
  // Destroyed in the reverse order of makeMenu, since the menu and the settings were given the
  // pipeline that the base class then resets.
  void TearDown() override {
    menu.reset();
    settings.reset();
    PipelineTest::TearDown();
  }
  std::vector<std::string> titles(const platform::app::Menu& m) {
    std::vector<std::string> out;
    for (const auto& item : m.items()) out.push_back(item->isSeparator ? "---" : item->title);
    return out;
  }
  // Looks up the title as it reads now, and that title must be in the menu. Items whose title
  // changes, such as the meeting switch, have to be asked for by their current one.
  MenuItem& item(const std::string& title) { return *menu->menu().item(title); }
};

}  // namespace

TEST_F(StatusMenuTest, SixteenItemsInOrder) {
  makeMenu();
  const auto& items = menu->menu().items();
  // Other tests reach items by position: 2 is the status line, 5 the clean-up line and 8 the
  // meeting line.
  ASSERT_EQ(items.size(), 16u);
  EXPECT_EQ(
      titles(menu->menu()),
      (std::vector<std::string>{"Open Vesk…", "---", "Loading models…", "Enable Dictation", "Recent Dictations",
                                "Cleanup: off", "Input Device", "---", "Recording meeting…", "Start Meeting Recording",
                                "Recent Meetings", "---", "Settings…", "Permissions…", "---", "Quit Vesk"}));
  EXPECT_EQ(items[0]->keyEquivalent, "o");
  EXPECT_EQ(items[12]->keyEquivalent, ",");
  EXPECT_EQ(items[15]->keyEquivalent, "q");
  EXPECT_FALSE(items[2]->enabled);
  EXPECT_TRUE(items[3]->checked);
  EXPECT_FALSE(items[5]->enabled);
  // The meeting line is hidden rather than left out, so the positions after it stay the same when
  // a recording starts.
  EXPECT_TRUE(items[8]->hidden);
  EXPECT_FALSE(items[8]->enabled);
  EXPECT_NE(items[4]->submenu, nullptr);
  EXPECT_FALSE(menu->menu().autoenablesItems);
  EXPECT_EQ(menu->statusItem()->imageSymbol, "bird");
  EXPECT_TRUE(menu->statusItem()->imageIsTemplate);
  EXPECT_EQ(menu->statusItem()->toolTip, "Vesk — hold right Super to dictate");
  EXPECT_EQ(titles(*items[4]->submenu), (std::vector<std::string>{"(none yet)"}));
  // The models were ready before the menu was built, so no state change has replaced the first
  // title. Opening the menu brings the line up to date.
  menu->menu().open();
  EXPECT_EQ(items[2]->title, "Ready — hold right Super");
}

TEST_F(StatusMenuTest, SymbolFallsBack) {
  // Set before makeMenu so that the symbol is already missing when the status item is created.
  statusBar.missingSymbols = {"bird"};
  makeMenu();
  EXPECT_EQ(menu->statusItem()->imageSymbol, "waveform");
}

TEST_F(StatusMenuTest, FollowsThePipeline) {
  makeMenu();
  pipeline->setPTTKeycode(62);
  EXPECT_EQ(menu->statusItem()->toolTip, "Vesk — hold right Ctrl to dictate");
  // Found without opening the menu: a new key changes the status line as well as the tooltip at
  // once.
  EXPECT_EQ(item("Ready — hold right Ctrl").enabled, false);
  item("Enable Dictation").choose();
  EXPECT_FALSE(pipeline->dictationEnabled());
  // The title stays the same whether dictation is on or off; only the check mark tells.
  EXPECT_FALSE(item("Enable Dictation").checked);
  EXPECT_EQ(menu->statusItem()->toolTip, "Vesk — dictation is off (Enable Dictation in the menu turns it on)");
  menu->menu().open();
  EXPECT_FALSE(item("Enable Dictation").checked);
  EXPECT_NE(menu->menu().item("Dictation disabled"), nullptr);
  // Switched on elsewhere while the menu is open: its check mark and status line follow.
  pipeline->setDictationEnabled(true);
  EXPECT_TRUE(item("Enable Dictation").checked);
  EXPECT_EQ(menu->menu().items()[2]->title, "Ready — hold right Ctrl");
  item("Open Vesk…").choose();
  EXPECT_EQ(mainWindowShown, 1);
  item("Settings…").choose();
  EXPECT_TRUE(settings->window()->visible);
  item("Quit Vesk").choose();
  EXPECT_TRUE(workspace.terminateRequested);
}

// The line and the heading say what Vesk does: a paste that waits for a window (while
// the key dictates again), a key that cannot be watched on this display.
TEST_F(StatusMenuTest, TheStatusLineAndTheHeadingSayWhatVeskDoes) {
  // With no window to take it, the paste stays pending after the transcription has ended.
  keyboard.pasteTarget = nullptr;
  makeMenu();
  dictate();
  // Waits for the run only, not for its paste. The clock is not moved, so the paste is still
  // waiting when the line is read; finishRun then moves the clock until it has settled.
  ASSERT_TRUE(loop.runUntil([&] { return !pipeline->isBusy(); }));
  EXPECT_EQ(menu->menu().items()[2]->title, "Pasting — waiting for a window to take the text");
  EXPECT_EQ(menu->statusItem()->toolTip,
            "Vesk — waiting for a window to take the dictation; hold right Super to dictate again");
  finishRun();
  EXPECT_EQ(menu->menu().items()[2]->title, "Ready — hold right Super");
  EXPECT_EQ(menu->statusItem()->toolTip, "Vesk — hold right Super to dictate");

  // Everything is rebuilt because the key is to be refused from the start. Both the tap and the
  // monitor that can replace it are turned off, otherwise the key could still be watched.
  menu.reset();
  settings.reset();
  pipeline.reset();
  keyboard.tapCreationAllowed = false;
  keyboard.monitorAllowed = false;
  makeMenu();
  menu->menu().open();
  EXPECT_EQ(menu->menu().items()[2]->title, "right Super not watched — the X display lacks XInput 2");
  EXPECT_EQ(menu->statusItem()->toolTip,
            "Vesk — right Super cannot be watched yet, so dictation is off (the menu says why)");
}

// A start-up failure can run to hundreds of characters over several lines: the line
// keeps the menu's width, the tooltip and the log carry the whole text.
TEST_F(StatusMenuTest, TheStatusLineKeepsTheMenusWidth) {
  // Thrown by the fixture's model load, which puts the pipeline in its failed state; startPipeline
  // accepts that as the end of start-up.
  loadError =
      "Failed to download the file list of Tindrel/parakeet: The hub answered HTTP 404 (not found) for "
      "http://127.0.0.1:8000/api/models/Tindrel/parakeet/tree/main\n<!DOCTYPE HTML>";
  makeMenu();
  menu->menu().open();
  const auto& line = *menu->menu().items()[2];
  const std::string label = "Startup failed: " + loadError;
  EXPECT_EQ(vesk::characterCount(line.title), StatusItemController::menuLineCharacters);
  // The ellipsis counts towards the width, so one character less of the label is kept. Lengths are
  // in characters, not bytes: the ellipsis alone takes three bytes in UTF-8.
  EXPECT_EQ(line.title, vesk::prefixCharacters(label, StatusItemController::menuLineCharacters - 1) + "…");
  EXPECT_EQ(line.toolTip, label);
  EXPECT_TRUE(log.anyContains("startup failed: " + loadError));
  // The heading no longer promises what the key would do.
  EXPECT_EQ(menu->statusItem()->toolTip, "Vesk — start-up failed, so dictation is off (the menu says why)");

  // A short text that holds a line break is cut at it.
  menu.reset();
  settings.reset();
  pipeline.reset();
  loadError = "no recognizer\nat all";
  makeMenu();
  menu->menu().open();
  EXPECT_EQ(menu->menu().items()[2]->title, "Startup failed: no recognizer…");
  // No microphone was bound: the input line does not say "system default" twice.
  EXPECT_EQ(item("Input Device").submenu->items()[0]->title, "Input: system default");
}

// Clean-up switched on without a server to use: the menu says so rather than "off",
// agreeing with the settings' check box.
// A log that is not being kept is said under the status line, whatever the state:
// the other texts send the user to it.
TEST_F(StatusMenuTest, TheStatusLineSaysWhenTheLogIsNotBeingKept) {
  const auto logs = dir / "Logs";
  std::filesystem::create_directories(logs);
  // A FIFO sits at the log's path before the log is constructed, so the path exists but is not a
  // regular file that could keep the log.
  ASSERT_EQ(::mkfifo((logs / "vesk.log").c_str(), 0600), 0);
  vesk::VeskFileLog unkept(logs);
  fileLog = &unkept;
  makeMenu();
  const auto notice = "The log " + (logs / "vesk.log").string() + " is not being kept: it is a FIFO, not a file.";
  menu->menu().open();
  const auto& line = *menu->menu().items()[2];
  // The notice is a second line of the text, and the title is cut at the line break. That is why a
  // short label ends in an ellipsis here while the tooltip carries both lines.
  EXPECT_EQ(line.title, "Ready — hold right Super…");
  EXPECT_EQ(line.toolTip, "Ready — hold right Super\n" + notice);
  // The state changes while the menu is open: the same item gets the new label, and the notice
  // stays below it.
  pipeline->setDictationEnabled(false);
  EXPECT_EQ(line.toolTip, pipeline->state().label() + "\n" + notice);
}

TEST_F(StatusMenuTest, TheCleanupLineAgreesWithTheSettings) {
  // The fixture turned clean-up off. With the key removed and an address set, the line must read
  // as on, and name the address where no server was found.
  prefs.remove("cleanupEnabled");
  prefs.set("cleanupURL", "http://127.0.0.1:9/v1");
  makeMenu();
  menu->menu().open();
  EXPECT_EQ(menu->menu().items()[5]->title, "Cleanup: on — no server at http://127.0.0.1:9/v1");
  EXPECT_EQ(menu->menu().items()[5]->title, pipeline->cleanupDescription());
}

TEST_F(StatusMenuTest, RecentDictationsLabelsAndCopies) {
  // The two lengths sit on either side of the limit: 48 characters are shown whole, 49 are cut to
  // 48 and an ellipsis.
  std::string text48(48, 'a'), text49 = std::string(48, 'b') + "c";
  // The cleaned text is shown where there is one, else the raw text with its line break turned
  // into a space. Ages count from the manual clock, which stands at about the midnight after these
  // times, so 23:55 gives 5 minutes. A date that cannot be read is shown as it is.
  store->recent = {{3, "raw\nline", std::nullopt, std::nullopt, "2025-12-31T23:55:00Z", 1000},
                   {2, "raw", text48, std::nullopt, "not a date", 1000},
                   {1, "  padded \n", text49, std::nullopt, "2025-12-31T23:00:00Z", 1000}};
  makeMenu();
  menu->menu().open();
  // Read on the history's worker: the open menu follows.
  auto& submenu = *item("Recent Dictations").submenu;
  ASSERT_TRUE(loop.runUntil([&] { return submenu.items().size() == 3u; }));
  EXPECT_EQ(submenu.items()[0]->title, "raw line — 5 minutes ago");
  EXPECT_EQ(submenu.items()[1]->title, text48 + " — not a date");
  EXPECT_EQ(submenu.items()[2]->title, std::string(48, 'b') + "… — 1 hour ago");
  EXPECT_EQ(submenu.items()[0]->toolTip, "Click to copy");
  submenu.items()[0]->choose();
  // The copy is the stored text with its line break, not the shortened label.
  EXPECT_EQ(pasteboard.string(), "raw\nline");
  EXPECT_TRUE(log.contains("copied a recent dictation to the clipboard."));

  // A read that fails leaves the menu with what it showed.
  store->failRecent = true;
  menu->menu().open();
  // The warning shows that the failed read has come to its end; only then does the count below
  // prove that the old entries were kept.
  ASSERT_TRUE(loop.runUntil([&] { return log.contains("WARNING: could not read recent dictations: disk I/O error"); }));
  EXPECT_EQ(item("Recent Dictations").submenu->items().size(), 3u);
}

TEST_F(StatusMenuTest, MeetingsClockAndProcessing) {
  // Set before makeMenu, because this submenu is checked without opening the menu. A meeting
  // without a title is named by its id, and the last number is the speaker count: only 1 takes the
  // singular.
  meetings.meetings = {{17, std::nullopt, "2025-12-31T22:00:00Z", std::nullopt, std::nullopt, 4, 1},
                       {16, "Standup", "2025-12-31T22:00:00Z", std::nullopt, std::nullopt, 4, 0},
                       {15, "Review", "2025-12-31T22:00:00Z", std::nullopt, std::nullopt, 4, 2}};
  makeMenu();
  auto& submenu = *item("Recent Meetings").submenu;
  EXPECT_EQ(titles(submenu),
            (std::vector<std::string>{"Meeting #17 — 2 hours ago — 1 speaker", "Standup — 2 hours ago — 0 speakers",
                                      "Review — 2 hours ago — 2 speakers"}));
  submenu.items()[0]->choose();
  EXPECT_EQ(pasteboard.string(), "SPEAKER 1: hello");
  EXPECT_TRUE(log.contains("copied the transcript of meeting #17 to the clipboard."));
  submenu.items()[1]->choose();  // no transcript: nothing happens
  EXPECT_EQ(pasteboard.string(), "SPEAKER 1: hello");

  // The fake calls the menu back from within choose(), so the line and the switch have changed by
  // the next statement.
  item("Start Meeting Recording").choose();
  auto& line = *menu->menu().items()[8];
  EXPECT_FALSE(line.hidden);
  EXPECT_EQ(line.title, "Recording meeting — 00:00");
  EXPECT_NE(menu->menu().item("Stop Meeting Recording"), nullptr);
  // 3599 s is 59 minutes and 59 seconds. One second more reads 60:00, as the minutes run on
  // without an hours field.
  loop.advance(3599s);
  EXPECT_EQ(line.title, "Recording meeting — 59:59");
  loop.advance(1s);
  EXPECT_EQ(line.title, "Recording meeting — 60:00");
  item("Stop Meeting Recording").choose();
  // The count is 1 and the state idle, so the line changes to processing instead of hiding. The
  // switch offers a start again without waiting for that work.
  EXPECT_EQ(line.title, "Processing meeting… (appears in Recent Meetings when done)");
  EXPECT_NE(menu->menu().item("Start Meeting Recording"), nullptr);
  meetings.processing = 0;
  // The count has no callback of its own, so the idle state is sent once more to let the menu see
  // that it is 0.
  meetings.set(MeetingState{});
  EXPECT_TRUE(line.hidden);
  loop.advance(5s);  // the clock stopped with the recording
}

TEST_F(StatusMenuTest, InputDeviceSubmenu) {
  audio.addDevice({.uid = "USB-1", .name = "USB Mic"});
  makeMenu();
  menu->menu().open();
  auto& submenu = *item("Input Device").submenu;
  // The positions used below: 0 names the current input, 2 follows the system, 3 and 4 are the
  // devices. With no preference stored, 2 is the checked one.
  EXPECT_EQ(titles(submenu), (std::vector<std::string>{"Input: Built-in Microphone (system default)", "---",
                                                       "Follow System Default", "Built-in Microphone", "USB Mic"}));
  EXPECT_TRUE(submenu.items()[2]->checked);
  submenu.items()[4]->choose();
  // The choice is stored by the device's UID, not by the name shown in the menu.
  EXPECT_EQ(prefs.string("inputDeviceUID"), "USB-1");
  menu->menu().open();
  EXPECT_FALSE(item("Input Device").submenu->items()[2]->checked);
  EXPECT_TRUE(item("Input Device").submenu->items()[4]->checked);
  prefs.set("inputDeviceUID", "unplugged");
  menu->menu().open();
  // A stored UID whose device is absent still counts as a choice, so not even the system default
  // entry is checked.
  for (const auto& entry : item("Input Device").submenu->items()) EXPECT_FALSE(entry->checked) << entry->title;
  item("Input Device").submenu->items()[2]->choose();
  // Following the system is stored as no key at all, so choosing it must remove the old UID.
  EXPECT_FALSE(prefs.contains("inputDeviceUID"));
}

TEST_F(StatusMenuTest, PermissionsAlert) {
  makeMenu();
  // Changed after the menu was built: the alert reads the permission when it is shown, and one not
  // yet determined is marked as not tried.
  audio.permission = platform::audio::capture::MicrophonePermission::notDetermined;
  alerts.answers = {1};
  item("Permissions…").choose();
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].messageText, "Vesk Permissions");
  EXPECT_EQ(alerts.shown[0].informativeText,
            "✓ X display — needed for the right Super hotkey and the Ctrl+V paste\n✗ (not tried yet) Sound server — "
            "needed to hear you\n\nThis desktop asks no permission of its own: Vesk needs an X display (X11, or "
            "Wayland with XWayland) and a running sound server (PulseAudio or PipeWire). The help buttons say what to "
            "check.");
  EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"OK", "Keyboard Help", "Microphone Help"}));
}

// The alert's buttons open the settings window at the matching pane, which says what
// to check on this desktop; nothing is handed to the desktop as an address.
TEST_F(StatusMenuTest, PermissionButtonsOpenTheSettingsWindowAtTheMatchingPane) {
  makeMenu();
  auto& model = settings->model();
  // An answer is the index of the button pressed: 0 is OK, 1 the keyboard help and 2 the
  // microphone help. OK must leave the settings window closed.
  alerts.answers = {0};
  item("Permissions…").choose();
  EXPECT_FALSE(settings->window()->visible);

  alerts.answers = {1};
  item("Permissions…").choose();
  EXPECT_TRUE(settings->window()->visible);
  EXPECT_TRUE(settings->window()->isKey);
  EXPECT_EQ(model.selectedPane(), vesk::SettingsPane::dictation);
  ASSERT_TRUE(model.notice());
  EXPECT_EQ(model.notice()->pane, vesk::SettingsPane::dictation);
  // The keyboard can be watched here, so the notice is plain help. The denied microphone below
  // turns the same kind of notice into a problem.
  EXPECT_FALSE(model.notice()->problem);

  audio.permission = platform::audio::capture::MicrophonePermission::denied;
  alerts.answers = {2};
  item("Permissions…").choose();
  EXPECT_EQ(model.selectedPane(), vesk::SettingsPane::general);
  ASSERT_TRUE(model.notice());
  EXPECT_EQ(model.notice()->pane, vesk::SettingsPane::general);
  EXPECT_TRUE(model.notice()->problem);
  EXPECT_NE(model.notice()->text.find("Settings > Sound > Input"), std::string::npos) << model.notice()->text;
  EXPECT_TRUE(workspace.openedURLs.empty());

  // Closing the window drops the notice, which belonged to that one visit, but keeps the pane that
  // was selected.
  settings->window()->userClosed();
  EXPECT_FALSE(model.notice());
  EXPECT_EQ(model.selectedPane(), vesk::SettingsPane::general);
}
