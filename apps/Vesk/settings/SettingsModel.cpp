/*
 * Holds the state that the settings panes share and builds their models from one environment.
 * Permission help and failed saves write to a single notice, so the newer one replaces the older
 * and windowClosed clears whichever is there. The note about unreadable preferences is kept apart,
 * and nothing here clears it. Fields are set before onChange is called, so a listener reads the
 * new state.
 */
#include "apps/Vesk/settings/SettingsModel.hpp"

#include <map>

#include "apps/Vesk/dictation/DictationSettings.hpp"
#include "apps/Vesk/shared/DesktopAdvice.hpp"
#include "platform/app/KeyboardEvents.hpp"
#include "platform/audio/capture/AudioSystem.hpp"
#include "platform/system/Preferences.hpp"

namespace vesk {

using platform::audio::capture::MicrophonePermission;

// The parameter is moved into env_ first, so the panes must be built from env_ and not from
// environment. That relies on env_ being declared before them, as members are initialized in the
// order of their declaration.
SettingsModel::SettingsModel(AppEnvironment environment, DictationPipeline& pipeline,
                             platform::system::LoginItem loginItem)
    : env_(std::move(environment)),
      pipeline_(pipeline),
      dictation_(pipeline, env_.preferences),
      cleanup_(env_.loop, env_.preferences, env_.secrets),
      dictionary_(env_.loop, pipeline),
      general_(pipeline, env_.preferences, std::move(loginItem)) {}

void SettingsModel::select(SettingsPane pane) {
  // Choosing the tab already in view calls no listener. A notice is left alone either way, since
  // it names its own pane.
  if (pane == selectedPane_) return;
  selectedPane_ = pane;
  if (onChange) onChange();
}

void SettingsModel::showPermissionHelp(DesktopPermission permission) {
  // On X11 the key tap and the paste need the display (XInput2, XTest), and the
  // microphone needs the sound server: no per-program grant exists, so the note says
  // which part of the desktop to check instead.
  if (permission == DesktopPermission::accessibility) {
    bool reachable = env_.keyboard.isAccessibilityTrusted(false);
    // The note is written in both cases; the last field, the negated check, tells the window
    // whether it reports a problem or only gives advice.
    notice_ = Notice{SettingsPane::dictation,
                     reachable ? "Vesk reaches the X display: it sees the push-to-talk key (XInput2) and pastes with "
                                 "Control-V (XTest). This desktop needs no further permission."
                               : std::string("Vesk cannot reach the X display, so it neither sees the push-to-talk "
                                             "key nor pastes. ") +
                                     desktopAdvice::startInDesktopSession,
                     !reachable};
    // Matches the pane named in the notice, so that the note is in view. Set directly because
    // select would call onChange a first time, before the one at the end.
    selectedPane_ = SettingsPane::dictation;
  } else {
    bool connected = env_.audio.microphonePermission() == MicrophonePermission::authorized;
    notice_ =
        Notice{SettingsPane::general,
               connected ? std::string("Vesk records through the sound server. If dictation hears nothing, look at the "
                                       "input. ") +
                               desktopAdvice::checkMicrophone
                         : std::string("Vesk cannot reach the sound server, so it hears nothing. ") +
                               desktopAdvice::startSoundServer,
               !connected};
    selectedPane_ = SettingsPane::general;
  }
  if (onChange) onChange();
}

void SettingsModel::saveFailed(const std::string& cause) {
  // Tied to the pane in view at this moment, so the note stays with that pane if the user moves to
  // another tab. It replaces any permission help still showing.
  notice_ = Notice{selectedPane_,
                   "This change could not be saved to " + env_.preferences.path().string() + " (" + cause +
                       "), so it holds only until Vesk quits.",
                   true};
  if (onChange) onChange();
}

void SettingsModel::preferencesUnreadable(const platform::system::Preferences::Problem& problem) {
  std::string sentence = problem.cause;
  // With no kept settings to list, the cause alone makes the sentence; otherwise the keys are
  // first turned into the labels the user knows.
  if (!problem.keptKeys.empty()) {
    std::vector<std::string> names;
    for (const auto& key : problem.keptKeys) names.push_back(settingName(key));
    sentence = platform::system::Preferences::damageSentence(env_.preferences.path(), problem.damage, names);
  }
  preferencesNote_ = "Your settings could not be read whole: " + sentence;
  if (onChange) onChange();
}

std::string SettingsModel::settingName(const std::string& key) {
  // Built once, on the first call, and shared by later ones.
  static const std::map<std::string, std::string, std::less<>> names = {
      {preferenceKeys::pttKeycode, "Push-to-talk key (Dictation)"},
      {preferenceKeys::inputDeviceUID, "Input Device (the menu)"},
      {preferenceKeys::micIdleMinutes, "Pause microphone when idle (General)"},
      {preferenceKeys::cleanupEnabled, "Clean up transcripts with an LLM (Cleanup)"},
      {preferenceKeys::cleanupURL, "Base URL (Cleanup)"},
      {preferenceKeys::cleanupModel, "Model (Cleanup)"},
      {preferenceKeys::cleanupTimeoutMs, "Timeout (Cleanup)"},
      {preferenceKeys::cleanupReasoning, "Reasoning effort (Cleanup)"},
      {preferenceKeys::cleanupAPIKey, "API key (Cleanup)"},
      {"NSWindow Frame VeskMainWindow", "the size and place of the Vesk window"},
      {"NSWindow Frame VeskSettingsWindow", "the size and place of the Vesk Settings window"},
  };
  const auto found = names.find(key);
  // A key without an entry comes back unchanged, so the sentence still names it.
  return found != names.end() ? found->second : key;
}

void SettingsModel::windowClosed() {
  // Returning early spares the listener a call when nothing changes. The selected pane and the
  // preferences note stay as they are for the next opening.
  if (!notice_) return;
  notice_.reset();
  if (onChange) onChange();
}

}  // namespace vesk
