/*
 * Builds the status-bar icon and its menu once, then keeps both in step with the dictation
 * pipeline and the meeting recorder. Fixed items are created in the constructor and later edited
 * in place, while the three submenus are emptied and refilled from what their sources hold.
 * Updates arrive two ways: listeners push changes, and opening the menu pulls everything again.
 * Clicks go the other way, into the pipeline, the recorder, the clipboard or the settings window.
 * During a recording a one-second timer also redraws the elapsed time.
 */
#include "apps/Vesk/StatusItemController.hpp"

#include <algorithm>
#include <cstdio>

#include "apps/Vesk/AppEnvironment.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "apps/Vesk/dictation/DictationSettings.hpp"
#include "apps/Vesk/settings/SettingsWindowController.hpp"
#include "apps/Vesk/shared/AudioInputDevices.hpp"
#include "apps/Vesk/shared/DateFormatting.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/app/Alert.hpp"
#include "platform/app/Pasteboard.hpp"
#include "platform/app/Workspace.hpp"
#include "platform/audio/capture/AudioSystem.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"

namespace vesk {

using platform::app::Menu;
using platform::app::MenuItem;
using platform::audio::capture::MicrophonePermission;

namespace {

// For lines that inform but cannot be chosen: the status lines, the "(none yet)" placeholders and
// the current input device.
std::shared_ptr<MenuItem> disabledItem(const std::string& title) {
  auto item = MenuItem::make(title);
  item->enabled = false;
  return item;
}

std::shared_ptr<MenuItem> submenuItem(const std::string& title, std::shared_ptr<Menu> submenu) {
  auto item = MenuItem::make(title);
  item->submenu = std::move(submenu);
  return item;
}

// The label of a recent dictation: line feeds as spaces, trimmed, at most 48 characters.
std::string dictationLabel(const std::string& text) {
  // Line feeds become spaces before the trim, so those at either end are trimmed too:
  // "\nHello\nworld\n" gives "Hello world".
  std::string flat = text;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  return shortenedToCharacters(trimmedWhitespace(flat), 48);
}

// A failure, a download or a server address can say more than a menu line holds:
// the line shows the text's first line cut to the menu's width, and the whole text
// is its tooltip (and in the log, where its writer puts it).
void showWithinMenuWidth(MenuItem& item, const std::string& text) {
  // Without a line break `find` gives npos, and `substr(0, npos)` then takes the whole text.
  const auto lineBreak = text.find('\n');
  const auto firstLine = trimmedWhitespace(std::string_view(text).substr(0, lineBreak));
  const auto width = StatusItemController::menuLineCharacters;
  // A line break alone means the text does not fit, however short its first line:
  // "Failed\ndetails" is shown as "Failed…". The cut leaves one character of the width for the
  // ellipsis.
  const bool fits = lineBreak == std::string::npos && characterCount(firstLine) <= width;
  item.title = fits ? firstLine : prefixCharacters(firstLine, width - 1) + "…";
  // Cleared when the text fits, or the tooltip of an earlier, longer text would stay on the item.
  item.toolTip = fits ? "" : text;
}

}  // namespace

// The order matters: items first, then the status item, then the menu that lists them, and last
// the listeners, which write to all of these. `showMainWindow` may be empty and `settings` may be
// null; both are checked where they are used.
StatusItemController::StatusItemController(AppEnvironment& environment, DictationPipeline& pipeline,
                                           MeetingControls& meeting, std::function<void()> showMainWindow,
                                           SettingsWindowController* settings)
    : env_(environment),
      pipeline_(pipeline),
      meeting_(meeting),
      showMainWindow_(std::move(showMainWindow)),
      settings_(settings) {
  menu_ = std::make_shared<Menu>("Vesk");
  recentSubmenu_ = std::make_shared<Menu>("Recent Dictations");
  inputSubmenu_ = std::make_shared<Menu>("Input Device");
  meetingsSubmenu_ = std::make_shared<Menu>("Recent Meetings");
  statusLine_ = disabledItem("Loading models…");
  enableItem_ = MenuItem::make("Enable Dictation", [this](MenuItem& item) {
    // The check mark is read back from the pipeline after the switch, so it shows what the
    // pipeline holds and not what was asked for.
    pipeline_.setDictationEnabled(!pipeline_.dictationEnabled());
    item.checked = pipeline_.dictationEnabled();
  });
  // A starting value only: state changes and each opening of the menu overwrite it.
  enableItem_->checked = true;
  recentItem_ = submenuItem("Recent Dictations", recentSubmenu_);
  cleanupLine_ = disabledItem("Cleanup: off");
  inputItem_ = submenuItem("Input Device", inputSubmenu_);
  meetingStatusLine_ = disabledItem("Recording meeting…");
  meetingStatusLine_->hidden = true;
  meetingToggleItem_ = MenuItem::make("Start Meeting Recording", [this](MenuItem&) {
    // The choice rests on the recorder's state at the click, not on the item's title, which may
    // lag behind it.
    if (!meeting_.state().isRecording()) {
      meeting_.startRecording();
    } else {
      meeting_.stopRecording();
    }
    refreshMeetingItems();
  });
  meetingsItem_ = submenuItem("Recent Meetings", meetingsSubmenu_);

  statusItem_ = env_.statusBar.addItem();
  // The first symbol the status bar has wins, "bird" before "waveform"; with neither, no image is
  // set.
  for (const char* symbol : {"bird", "waveform"}) {
    if (env_.statusBar.hasSymbol(symbol)) {
      statusItem_->imageSymbol = symbol;
      statusItem_->accessibilityDescription = "Vesk";
      statusItem_->imageIsTemplate = true;
      break;
    }
  }
  // Needs `statusItem_`, so it can run only once the item has been added.
  setToolTip();

  // Items are enabled and disabled by hand here, as `disabledItem` does, so the menus must not
  // decide it themselves.
  menu_->autoenablesItems = false;
  recentSubmenu_->autoenablesItems = false;
  inputSubmenu_->autoenablesItems = false;
  meetingsSubmenu_->autoenablesItems = false;
  menu_->onNeedsUpdate = [this](Menu&) { menuNeedsUpdate(); };

  menu_->addItem(MenuItem::make(
      "Open Vesk…",
      [this](MenuItem&) {
        if (showMainWindow_) showMainWindow_();
      },
      "o"));
  menu_->addItem(MenuItem::separator());
  menu_->addItem(statusLine_);
  menu_->addItem(enableItem_);
  menu_->addItem(recentItem_);
  menu_->addItem(cleanupLine_);
  menu_->addItem(inputItem_);
  menu_->addItem(MenuItem::separator());
  menu_->addItem(meetingStatusLine_);
  menu_->addItem(meetingToggleItem_);
  menu_->addItem(meetingsItem_);
  menu_->addItem(MenuItem::separator());
  menu_->addItem(MenuItem::make(
      "Settings…",
      [this](MenuItem&) {
        if (settings_ != nullptr) settings_->window()->makeKeyAndOrderFront();
        env_.workspace.activateIgnoringOtherApps();
      },
      ","));
  menu_->addItem(MenuItem::make("Permissions…", [this](MenuItem&) { showPermissions(); }));
  menu_->addItem(MenuItem::separator());
  menu_->addItem(MenuItem::make(
      "Quit Vesk", [this](MenuItem&) { env_.workspace.terminate(); }, "q"));
  statusItem_->menu = menu_;

  // From here on changes are pushed. Assigning replaces the callback that was there, so another
  // part that sets `onStateChange` would cut this menu off from the pipeline.
  pipeline_.onStateChange = guard_.guard([this](const PipelineState&) {
    showWithinMenuWidth(*statusLine_, pipeline_.statusLabel());
    enableItem_->checked = pipeline_.dictationEnabled();  // an open menu follows a change made elsewhere
    setToolTip();
  });
  meeting_.setOnStateChange(guard_.guard([this](const MeetingState& state) { meetingStateChanged(state); }));
  pipeline_.onRecentDictationsChange = guard_.guard([this] { rebuildRecentSubmenu(); });
  meeting_.setOnRecentMeetingsChange(guard_.guard([this] { rebuildMeetingsSubmenu(); }));
  // Fills the submenus and the meeting lines once by hand, since the listeners speak only at the
  // next change.
  rebuildRecentSubmenu();
  rebuildMeetingsSubmenu();
  refreshMeetingItems();
}

// The tick captures a bare `this` and does not go through `guard_` as the listeners do, so the
// timer must be stopped here.
StatusItemController::~StatusItemController() {
  if (meetingTimer_) meetingTimer_->invalidate();
}

void StatusItemController::setToolTip() {
  // The heading promises the key only while the key dictates.
  const auto& key = pipeline_.pttKey().symbol;
  // Each case returns, and there is no default: a compiler that checks enum switches can then
  // point out a state added later.
  switch (pipeline_.state().kind()) {
    case PipelineState::Kind::failed:
      statusItem_->toolTip = "Vesk — start-up failed, so dictation is off (the menu says why)";
      return;
    case PipelineState::Kind::loadingModels:
      statusItem_->toolTip = "Vesk — loading models: hold " + key + " to dictate once they are ready";
      return;
    case PipelineState::Kind::needsAccessibility:
      statusItem_->toolTip = "Vesk — " + key + " cannot be watched yet, so dictation is off (the menu says why)";
      return;
    case PipelineState::Kind::dictationDisabled:
      statusItem_->toolTip = "Vesk — dictation is off (Enable Dictation in the menu turns it on)";
      return;
    case PipelineState::Kind::pasting:
      statusItem_->toolTip = "Vesk — waiting for a window to take the dictation; hold " + key + " to dictate again";
      return;
    case PipelineState::Kind::ready:
      // A microphone problem is told only in the ready state and only while the microphone is not
      // parked; a parked one gets the usual "hold to dictate" text.
      if (pipeline_.mic().problem() && !pipeline_.micParked()) {
        statusItem_->toolTip =
            "Vesk — no microphone, so " + key + " does nothing until one is back (the menu says why)";
        return;
      }
      [[fallthrough]];
    case PipelineState::Kind::listening:
    case PipelineState::Kind::transcribing:
      statusItem_->toolTip = "Vesk — hold " + key + " to dictate";
      return;
  }
}

void StatusItemController::menuNeedsUpdate() {
  // Comes first, so that a state change it brings about is already in the status line, tooltip and
  // check mark read below.
  pipeline_.attemptTapInstall();
  showWithinMenuWidth(*statusLine_, pipeline_.statusLabel());
  setToolTip();
  showWithinMenuWidth(*cleanupLine_, pipeline_.cleanupDescription());
  enableItem_->checked = pipeline_.dictationEnabled();
  rebuildRecentSubmenu();
  // The submenu was just filled with the records at hand, so the menu opens without waiting; fresh
  // ones come through `onRecentDictationsChange`, which rebuilds it. The meetings below work the
  // same way.
  pipeline_.refreshRecentDictations();
  rebuildInputSubmenu();
  rebuildMeetingsSubmenu();
  meeting_.refreshRecentMeetings();
  refreshMeetingItems();
}

// A date that cannot be parsed is shown as stored. "Now" comes from the loop's clock, so the text
// follows whichever clock the loop was given.
std::string StatusItemController::whenText(const std::string& startedAt) const {
  auto date = parseInternetDateTime(startedAt);
  if (!date) return startedAt;
  return relativeDescription(*date, env_.loop.clock().wallNow());
}

void StatusItemController::rebuildRecentSubmenu() {
  // Only reads what the pipeline holds and asks for no refresh: this is also the listener for
  // changed dictations, and a refresh from here could set off the next rebuild.
  recentSubmenu_->removeAllItems();
  // What the history holds: the store is read again in the background, and an open menu
  // follows when it answers.
  const auto records = pipeline_.recentDictations(10);
  if (records.empty()) {
    recentSubmenu_->addItem(disabledItem("(none yet)"));
    return;
  }
  for (const auto& record : records) {
    // The cleaned text wins whenever there is one; the raw text stands in for it otherwise. The
    // label and the copied text both come from this choice.
    const auto& text = record.cleanedText ? *record.cleanedText : record.rawText;
    auto item = MenuItem::make(dictationLabel(text) + " — " + whenText(record.startedAt), [this](MenuItem& chosen) {
      // The pointer form of `any_cast` gives null on a type mismatch instead of throwing, and the
      // click then does nothing.
      const auto* copied = std::any_cast<std::string>(&chosen.representedObject);
      if (copied == nullptr) return;
      env_.pasteboard.setString(*copied);
      veskLog("copied a recent dictation to the clipboard.");
    });
    // The item carries the whole text, as its title is cut to 48 characters and could not be
    // copied from.
    item->representedObject = text;
    item->toolTip = record.id == 0 ? "Click to copy (not in the history yet: Vesk stores it once the store takes it)"
                                   : "Click to copy";
    recentSubmenu_->addItem(item);
  }
}

void StatusItemController::rebuildMeetingsSubmenu() {
  meetingsSubmenu_->removeAllItems();
  auto meetings = meeting_.recentMeetings(10);
  if (meetings.empty()) {
    meetingsSubmenu_->addItem(disabledItem("(none yet)"));
    return;
  }
  for (const auto& record : meetings) {
    // A meeting without a title is named by its id: id 7 gives "Meeting #7".
    auto name = record.title ? *record.title : "Meeting #" + std::to_string(record.id);
    auto speakers = std::to_string(record.speakerCount) + " speaker" + (record.speakerCount == 1 ? "" : "s");
    auto item = MenuItem::make(name + " — " + whenText(record.startedAt) + " — " + speakers, [this](MenuItem& chosen) {
      const auto* id = std::any_cast<std::int64_t>(&chosen.representedObject);
      if (id == nullptr) return;
      // The transcript comes later, and by then a rebuild may have removed the clicked item. The
      // id is therefore copied into the callback, since the pointer reaches into that item.
      meeting_.transcript(*id, guard_.guard([this, id = *id](const std::optional<std::string>& transcript) {
        // Without a transcript the clipboard keeps what it had.
        if (!transcript) return;
        env_.pasteboard.setString(*transcript);
        veskLog("copied the transcript of meeting #" + std::to_string(id) + " to the clipboard.");
      }));
    });
    // `any_cast` matches types exactly, so this must be stored as the `std::int64_t` the action
    // asks for.
    item->representedObject = record.id;
    item->toolTip = "Click to copy the transcript";
    meetingsSubmenu_->addItem(item);
  }
}

void StatusItemController::rebuildInputSubmenu() {
  inputSubmenu_->removeAllItems();
  inputSubmenu_->addItem(disabledItem(pipeline_.inputDeviceDescription()));
  inputSubmenu_->addItem(MenuItem::separator());
  // The stored choice as it stands when the menu opens, whoever wrote it last.
  auto pinned = env_.preferences.string(preferenceKeys::inputDeviceUID);
  // Shared by all the choices: a device item carries its uid, while "Follow System Default"
  // carries nothing, so the cast gives null and the pipeline gets no device.
  auto select = [this](MenuItem& chosen) {
    const auto* uid = std::any_cast<std::string>(&chosen.representedObject);
    pipeline_.selectInputDevice(uid != nullptr ? std::optional(*uid) : std::nullopt);
  };
  auto followDefault = MenuItem::make("Follow System Default", select);
  followDefault->checked = !pinned;
  inputSubmenu_->addItem(followDefault);
  for (const auto& device : AudioInputDevices::list(env_.audio)) {
    auto item = MenuItem::make(device.name, select);
    item->representedObject = device.uid;
    // With a stored uid that no listed device has, no item is checked, "Follow System Default"
    // included.
    item->checked = pinned && *pinned == device.uid;
    inputSubmenu_->addItem(item);
  }
}

// Draws the line and the toggle from the recorder's current state alone, so it can be called at
// any time: by the listener, the timer, a click or the opening menu.
void StatusItemController::refreshMeetingItems() {
  auto state = meeting_.state();
  if (!state.isRecording()) {
    // The line is shared with the recording, whose warnings must not stay as a tooltip once it has
    // ended.
    meetingStatusLine_->toolTip.clear();
    // Reached only when nothing is being recorded: a new recording takes the line over while an
    // earlier one is still processed.
    if (meeting_.processingCount() > 0) {
      meetingStatusLine_->title = "Processing meeting… (appears in Recent Meetings when done)";
      meetingStatusLine_->hidden = false;
    } else {
      meetingStatusLine_->hidden = true;
    }
    meetingToggleItem_->title = "Start Meeting Recording";
    return;
  }
  auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(env_.loop.clock().wallNow() - *state.recordingSince).count();
  // The wall clock can be set back during a recording, which would make the time negative; it then
  // shows 00:00.
  elapsed = std::max<std::int64_t>(elapsed, 0);
  // Minutes do not roll over into hours: 125 s gives "02:05" and 3725 s gives "62:05". The title
  // is set anew each time, so the warnings appended below do not pile up with every tick.
  meetingStatusLine_->title = formatted("Recording meeting — %02lld:%02lld", static_cast<long long>(elapsed / 60),
                                        static_cast<long long>(elapsed % 60));
  // What goes wrong is said on the line itself, in full in its tooltip.
  std::string details;
  if (state.fileProblem) {
    meetingStatusLine_->title += " — ⚠ not saved: " + *state.fileProblem;
    details = "The recording's file cannot be written (" + *state.fileProblem +
              "): what is said now is lost until it can be written again. Free space on its disk, or stop the "
              "recording.";
  }
  if (state.lostMicrophone) {
    meetingStatusLine_->title += " — ⚠ microphone lost, system audio only";
    // The line break is added only after a file problem, so a lost microphone alone does not start
    // the tooltip with an empty line.
    details += std::string(details.empty() ? "" : "\n") + "The microphone " + *state.lostMicrophone +
               " went away: the recording goes on with the system audio alone.";
  }
  // Assigned even when empty, which removes the warning once the problem is over.
  meetingStatusLine_->toolTip = details;
  meetingStatusLine_->hidden = false;
  meetingToggleItem_->title = "Stop Meeting Recording";
}

void StatusItemController::meetingStateChanged(const MeetingState& state) {
  // The timer exists exactly while a recording runs. It is also reset, not just stopped, because
  // the branch below starts one only when the pointer is empty.
  if (!state.isRecording()) {
    if (meetingTimer_) meetingTimer_->invalidate();
    meetingTimer_.reset();
  } else if (!meetingTimer_) {
    // A change during a recording, such as a lost microphone, finds the timer already there and
    // leaves it, so two never tick at once.
    meetingTimer_ = env_.loop.every(std::chrono::seconds(1), [this] { refreshMeetingItems(); });
  }
  // Redraws at once instead of up to a second later, and covers the changes in processing that
  // come while no timer runs.
  refreshMeetingItems();
}

// A Linux desktop grants nothing per program: what the key tap, the paste and the
// microphone need is the X display and the sound server, so the alert says whether
// Vesk reaches them, with marks every desktop font has.
void StatusItemController::showPermissions() {
  bool display = env_.keyboard.isAccessibilityTrusted(false);
  auto microphone = env_.audio.microphonePermission();
  // Three outcomes: authorized, not tried yet, and a plain cross for every other permission value.
  std::string soundMark = microphone == MicrophonePermission::authorized      ? "✓"
                          : microphone == MicrophonePermission::notDetermined ? "✗ (not tried yet)"
                                                                              : "✗";
  platform::app::Alert alert;
  alert.messageText = "Vesk Permissions";
  alert.informativeText = std::string(display ? "✓" : "✗") + " X display — needed for the " +
                          pipeline_.pttKey().symbol + " hotkey and the Ctrl+V paste\n" + soundMark +
                          " Sound server — needed to hear you\n\nThis desktop asks no permission of its own: Vesk "
                          "needs an X display (X11, or Wayland with XWayland) and a running sound server (PulseAudio "
                          "or PipeWire). The help buttons say what to check.";
  // The order is tied to the checks below: the answer is the button's index, so 1 is "Keyboard
  // Help" and 2 is "Microphone Help". Moving a button means changing those numbers.
  alert.buttons = {"OK", "Keyboard Help", "Microphone Help"};
  env_.workspace.activateIgnoringOtherApps();
  int answer = env_.alerts.runModal(alert);
  // This desktop has no privacy settings to open: the settings window shows, at the
  // matching pane, what to check instead.
  if (settings_ == nullptr) return;
  if (answer == 1) settings_->showPermissionHelp(DesktopPermission::accessibility);
  if (answer == 2) settings_->showPermissionHelp(DesktopPermission::microphone);
}

}  // namespace vesk
