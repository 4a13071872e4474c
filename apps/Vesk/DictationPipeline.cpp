/*
 * Drives push-to-talk dictation through its start, presses, idle pauses, setting changes and
 * teardown. Start opens the store and dictionary, then a chain of callbacks loads the transcriber,
 * asks for the microphone, warms it and loads the cleaner, and only then is the pipeline marked
 * ready. Flags such as capturing_, busy_ and modelsReady_ hold the facts, and refreshState()
 * derives the one visible state from them, so code that changes a flag calls it afterwards.
 * Parking the microphone and changing the key alter the status label without altering that state,
 * so they notify the listener directly. Callbacks that may outlive the object hold alive_, which
 * the destructor nulls.
 */
#include "apps/Vesk/DictationPipeline.hpp"

#include <algorithm>
#include <stdexcept>

#include "apps/Vesk/TextUtilities.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "platform/app/Workspace.hpp"
#include "platform/audio/capture/AudioSystem.hpp"
#include "platform/system/Directories.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"

namespace vesk {

using platform::audio::capture::MicrophonePermission;

// The argument is moved into env_ first and the other members are built from env_, so env_ has to
// stay declared ahead of them.
DictationPipeline::DictationPipeline(AppEnvironment environment)
    : env_(std::move(environment)),
      replacementEngine_(std::make_shared<ReplacementEngine>()),
      mic_(env_.loop, env_.audio),
      pasteEngine_(env_.loop, env_.pasteboard, env_.keyboard),
      indicator_(env_.loop, env_.workspace),
      alive_(std::make_shared<DictationPipeline*>(this)) {}

// Nulling the shared pointer first makes callbacks still queued on the main loop find no pipeline
// and return. They hold their own reference to the pointer cell, so reading it stays valid after
// the object is gone.
DictationPipeline::~DictationPipeline() {
  *alive_ = nullptr;
  if (axRetryTimer_) axRetryTimer_->invalidate();
  if (idleTimer_) idleTimer_->invalidate();
  if (globalMonitor_) env_.keyboard.removeMonitor(*globalMonitor_);
}

// MARK: start

void DictationPipeline::start() {
  // Must come before loadDictionary(), which does nothing without a store.
  openStore();
  loadDictionary();
  if (store_) {
    // Captures the store itself and not the pipeline, so the provider keeps the store alive and
    // reads the current entries at each call. A failed read yields no entries, so the caller
    // carries on without replacements.
    replacementProvider_ = [store = store_]() -> std::vector<DictionaryEntry> {
      try {
        return store->listDictionary();
      } catch (const std::exception&) {
        return {};
      }
    };
  }
  mic_.pinnedDeviceUID = env_.preferences.string("inputDeviceUID");
  pttKey_ = PTTKey::forKeycode(env_.preferences.integer("pttKeycode"));
  micIdleMinutes_ = env_.preferences.integer("micIdleMinutes");
  if (!env_.keyboard.isAccessibilityTrusted(true)) {
    veskLog(
        "Accessibility permission not granted (yet). Grant Vesk in\n"
        "System Settings > Privacy & Security > Accessibility; the\n"
        "event tap will be retried automatically every 5 s.");
  }
  // Runs whether or not accessibility was granted; while there is no tap, refreshState() can show
  // that it is needed.
  attemptTapInstall();
  // Only reports the permission. The request itself is made in startupTask() once the models are
  // loaded.
  switch (env_.audio.microphonePermission()) {
    case MicrophonePermission::notDetermined:
      veskLog("microphone permission: not determined — expect a prompt at mic warm-up.");
      break;
    case MicrophonePermission::restricted:
    case MicrophonePermission::denied:
      veskLog(
          "microphone permission: DENIED. Capture will yield silence. Fix:\n"
          "System Settings > Privacy & Security > Microphone -> enable Vesk.");
      break;
    case MicrophonePermission::authorized:
      veskLog("microphone permission: granted.");
      break;
  }
  // Posted to the loop, so start() returns before any loading begins.
  env_.loop.runOnMain([alive = alive_] {
    if (auto* self = *alive) self->startupTask();
  });
}

// A failure leaves store_ empty, and dictation goes on without history or a dictionary. store_ is
// set last, so it never holds a store whose opening threw.
void DictationPipeline::openStore() {
  auto directory = platform::system::applicationSupportDirectory() / "Vesk";
  auto path = directory / "vesk.sqlite";
  try {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // Turns the error code into an exception so that a folder that cannot be created is reported
    // by the same catch as a store that cannot be opened.
    if (error) throw std::runtime_error("io error: " + error.message());
    auto store = env_.openStore(path);
    std::int64_t count = 0;
    try {
      // The count is only for the log. If it fails, 0 is logged and the store is still used.
      count = store->dictationCount();
    } catch (const std::exception&) {
    }
    veskLog("store open at " + path.string() + " (" + std::to_string(count) + " dictation(s) on record).");
    store_ = std::move(store);
  } catch (const std::exception& error) {
    veskLog(std::string("WARNING: could not open the dictation store — history disabled: ") + error.what());
  }
}

void DictationPipeline::loadDictionary() {
  if (!store_) return;
  try {
    dictionaryEntries_ = store_->listDictionary();
    // Puts a new engine in place instead of changing the old one, so anything still holding the
    // previous pointer keeps working with the previous terms.
    replacementEngine_ = std::make_shared<ReplacementEngine>(dictionaryEntries_);
    auto enabled = std::count_if(dictionaryEntries_.begin(), dictionaryEntries_.end(),
                                 [](const DictionaryEntry& entry) { return entry.enabled; });
    if (enabled > 0) veskLog("dictionary: " + std::to_string(enabled) + " enabled term(s) loaded.");
  } catch (const std::exception& error) {
    veskLog(std::string("WARNING: could not read the dictionary: ") + error.what());
    // Entries and engine are emptied together, so that the transcriber's vocabulary and the
    // replacements cannot come from different dictionaries.
    dictionaryEntries_.clear();
    replacementEngine_ = std::make_shared<ReplacementEngine>();
  }
}

namespace {
// A transcriber or the text of the error that kept it from loading.
struct LoadOutcome {
  std::shared_ptr<Transcriber> transcriber;
  std::string error;
};
}  // namespace

void DictationPipeline::startupTask() {
  veskLog("loading Parakeet TDT v3 (cached at ~/Library/Application Support/Corvane/Models) …");
  auto started = env_.loop.clock().monotonicNow();
  async<LoadOutcome>(
      [load = env_.loadTranscriber]() -> LoadOutcome {
        // The error is returned as text in the outcome, so the continuation handles success and
        // failure in one place.
        try {
          return {load(), {}};
        } catch (const std::exception& error) {
          return {nullptr, error.what()};
        }
      },
      [this, started](LoadOutcome outcome) {
        if (!outcome.transcriber) return startupFailed(outcome.error);
        auto seconds = std::chrono::duration<double>(env_.loop.clock().monotonicNow() - started).count();
        veskLog(formatted("models loaded & resident in %.2f s.", seconds));
        auto transcriber = outcome.transcriber;
        // The answer is passed on through the loop, and the callback captures alive_ and the loop
        // instead of the pipeline. The pipeline is touched only after the check inside the posted
        // task.
        env_.audio.requestMicrophoneAccess([alive = alive_, loop = &env_.loop, transcriber](bool granted) {
          loop->runOnMain([alive, transcriber, granted] {
            auto* self = *alive;
            if (self == nullptr) return;
            // A refusal is logged but does not stop the start: the microphone is warmed all the
            // same and the pipeline goes on to become ready.
            if (!granted) {
              veskLog(
                  "microphone permission denied — Vesk can't hear until it's enabled in System Settings > Privacy & "
                  "Security > Microphone.");
            }
            double ms = 0;
            try {
              ms = self->mic_.warmUp(false);
            } catch (const MicCaptureError& error) {
              // Returns before transcriber_ is set, so pressed() keeps ignoring presses after this
              // failure.
              return self->startupFailed(error.what());
            }
            veskLog(formatted("mic engine warm in %.0f ms (%s); it stays running between dictations.", ms,
                              self->mic_.formatSummary().c_str()));
            // From here pressed() lets presses through, as it checks the transcriber and not
            // modelsReady_, which waits for the cleaner.
            self->transcriber_ = transcriber;
            auto entries = self->dictionaryEntries_;
            // With no enabled term there is nothing to hand over. Otherwise the vocabulary is set
            // in the background from a copy of the entries, and finishStartup() does not wait for
            // it.
            if (std::any_of(entries.begin(), entries.end(), [](const DictionaryEntry& e) { return e.enabled; })) {
              self->async<bool>(
                  [transcriber, entries] {
                    transcriber->setVocabulary(entries);
                    return true;
                  },
                  [](bool) {});
            }
            self->finishStartup();
          });
        });
      });
}

// The reading of preferences and secrets is handed to async, and `then` runs only once cleaner_
// and its description are both replaced, so it may rely on the new values. The captured references
// are to the environment's objects, not to members of the pipeline.
void DictationPipeline::loadCleaner(std::function<void()> then) {
  async<std::optional<TranscriptCleaner>>(
      [&preferences = env_.preferences, &secrets = env_.secrets] {
        return TranscriptCleaner::fromDefaults(preferences, secrets);
      },
      [this, then = std::move(then)](std::optional<TranscriptCleaner> cleaner) {
        cleaner_ = std::move(cleaner);
        cleanupDescription_ = vesk::cleanupDescription(cleaner_);
        then();
      });
}

void DictationPipeline::finishStartup() {
  loadCleaner([this] {
    modelsReady_ = true;
    veskLog("ready — hold " + pttKey_.symbol + " and speak");
    scheduleIdleTimer();
    refreshState();
  });
}

// The stored text outranks every other condition in refreshState(), so later changes to flags do
// not hide the failure.
void DictationPipeline::startupFailed(const std::string& description) {
  veskLog("startup failed: " + description);
  startupFailure_ = description;
  refreshState();
}

// MARK: state

void DictationPipeline::refreshState() {
  // The order of the checks is the priority. A failure hides everything, and being switched off
  // hides work in progress. A missing tap is shown ahead of readiness: with the models loaded but
  // no tap, the state is needsAccessibility, since no key press could arrive. If no check applies,
  // the models are still loading.
  PipelineState next = PipelineState::loadingModels();
  if (startupFailure_) {
    next = PipelineState::failed(*startupFailure_);
  } else if (!dictationEnabled_) {
    next = PipelineState::dictationDisabled();
  } else if (busy_) {
    next = PipelineState::transcribing();
  } else if (capturing_) {
    next = PipelineState::listening();
  } else if (!tap_) {
    next = PipelineState::needsAccessibility();
  } else if (modelsReady_) {
    next = PipelineState::ready();
  }
  // The listener hears only of real changes, so this may be called freely after any change of a
  // flag.
  if (next == state_) return;
  state_ = next;
  notifyStateChange();
}

void DictationPipeline::notifyStateChange() {
  if (onStateChange) onStateChange(state_);
}

std::string DictationPipeline::statusLabel() const {
  if (state_.kind() == PipelineState::Kind::ready) {
    // Parking is not a state of its own, only another wording of ready, so whatever changes
    // micParked_ has to notify the listener itself.
    if (micParked_) return "Mic paused (press " + pttKey_.symbol + " to wake)";
    return "Ready — hold " + pttKey_.symbol;
  }
  return state_.label();
}

// MARK: presses

void DictationPipeline::pressed() {
  if (!transcriber_) {
    veskLog("not ready yet (models still loading) — press ignored.");
    return;
  }
  if (busy_) {
    veskLog("still processing the previous dictation — press ignored.");
    return;
  }
  // A parked microphone is woken first, which also clears the flag. The next check then covers one
  // that is cold for another reason, such as a failed change of device. If either fails, the press
  // ends before any capture state is set.
  if (micParked_ && !wakeMic()) return;
  if (!mic_.isWarm() && !warmForPress()) return;
  // Each accepted press restarts the idle countdown. It has to follow the waking, because no timer
  // is set while the microphone is parked.
  scheduleIdleTimer();
  // The monotonic time is unaffected by clock changes and so suits measuring how long the key was
  // held; the wall time gives the date of the dictation.
  pressedAt_ = env_.loop.clock().monotonicNow();
  pressedDate_ = env_.loop.clock().wallNow();
  // Taken at the press, since another application may be in front by the time the text is ready.
  pressedAppContext_ = env_.workspace.frontmostApplicationIdentifier();
  capturing_ = true;
  mic_.beginCapture();
  indicator_.show(IndicatorState::listening, [this] { return mic_.currentLevel(); });
  veskLog("listening… (release " + pttKey_.symbol + " to transcribe & paste)");
  refreshState();
}

// A microphone that lost its device and could not be re-warmed (or rebound, or
// restarted after a silent capture) would otherwise refuse every press until the
// next launch: each press tries to warm it once more.
bool DictationPipeline::warmForPress() {
  try {
    double ms = mic_.warmUp(false);
    veskLog(
        formatted("mic was not running — warmed for this press in %.0f ms (%s).", ms, mic_.formatSummary().c_str()));
    return true;
  } catch (const MicCaptureError& error) {
    veskLog(std::string("not ready yet (mic could not be warmed: ") + error.what() +
            ") — press ignored. It will be retried on the next press.");
    return false;
  }
}

// On failure micParked_ stays set, so the next press comes through here again. On success the
// listener is told directly, because the state may be ready both before and after while the label
// differs.
bool DictationPipeline::wakeMic() {
  double ms = 0;
  try {
    ms = mic_.warmUp(false);
  } catch (const MicCaptureError& error) {
    veskLog(std::string("FAILED to wake the paused mic: ") + error.what() +
            " — press ignored. It will be retried on the next press.");
    return false;
  }
  bool wasParked = micParked_;
  micParked_ = false;
  if (wasParked) notifyStateChange();
  veskLog(formatted("mic woken from idle pause in %.0f ms.", ms));
  return true;
}

// MARK: idle parking

void DictationPipeline::scheduleIdleTimer() {
  // The old timer is dropped first, so at most one is pending. A setting of 0 or less, or a
  // microphone already parked, leaves none.
  if (idleTimer_) idleTimer_->invalidate();
  idleTimer_.reset();
  if (micIdleMinutes_ > 0 && !micParked_) {
    idleTimer_ = env_.loop.after(std::chrono::minutes(micIdleMinutes_), [this] { idleTimerFired(); });
  }
}

void DictationPipeline::idleTimerFired() {
  // Returns without a new timer, as there is nothing to park. The next accepted press sets one.
  if (micIdleMinutes_ < 1 || micParked_ || !mic_.isWarm()) return;
  // A timer that fires during a dictation waits another full interval: with 5 minutes set, the
  // next look is 5 minutes later, not when the dictation ends.
  if (capturing_ || busy_) return scheduleIdleTimer();
  mic_.teardown();
  micParked_ = true;
  notifyStateChange();
  veskLog("mic paused after " + std::to_string(micIdleMinutes_) + " min idle — press " + pttKey_.symbol +
          " to wake it.");
}

// Negative values are stored as 0, which turns parking off: -3 is saved as 0, a parked microphone
// is woken at once, and the rescheduling only cancels the old timer.
void DictationPipeline::setMicIdleMinutes(std::int64_t minutes) {
  auto stored = std::max<std::int64_t>(minutes, 0);
  env_.preferences.set("micIdleMinutes", stored);
  micIdleMinutes_ = stored;
  if (minutes < 1 && micParked_) wakeMic();
  scheduleIdleTimer();
}

// MARK: settings

void DictationPipeline::setDictationEnabled(bool enabled) {
  if (enabled == dictationEnabled_) return;
  dictationEnabled_ = enabled;
  if (tap_) tap_->setEnabled(enabled);
  // With the tap switched off, the release of a key still held would not be reported, so the
  // capture is ended here instead of staying open.
  if (!enabled && isDown_) abandonHeldCapture();
  veskLog(std::string("dictation ") + (enabled ? "enabled" : "disabled") + ".");
  refreshState();
}

// Ends a capture without transcribing it: what endCapture() returns is dropped, and the press
// details are cleared so that no later step takes them for a live press. It does not refresh the
// state, which is left to the callers.
void DictationPipeline::abandonHeldCapture() {
  isDown_ = false;
  pressedAt_.reset();
  pressedDate_.reset();
  pressedAppContext_.reset();
  capturing_ = false;
  mic_.endCapture();
  indicator_.hide();
}

void DictationPipeline::setPTTKeycode(std::int64_t keycode) {
  const auto& key = PTTKey::forKeycode(keycode);
  // Saves the code of the key that was found, not the argument, so the preference always matches
  // the key in use.
  env_.preferences.set("pttKeycode", key.keycode);
  if (key == pttKey_) return;
  // The release of the old key would no longer count once the key is replaced, so a capture held
  // by it is dropped first.
  if (isDown_) abandonHeldCapture();
  pttKey_ = key;
  veskLog("push-to-talk key changed to " + key.symbol + ".");
  refreshState();
  // The label contains the key's symbol, so the listener must hear of the change even when
  // refreshState() finds the same state, such as ready before and after.
  notifyStateChange();
}

void DictationPipeline::selectInputDevice(const std::optional<std::string>& uid) {
  if (uid) {
    env_.preferences.set("inputDeviceUID", *uid);
  } else {
    env_.preferences.remove("inputDeviceUID");
  }
  mic_.pinnedDeviceUID = uid;
  // A cold or parked microphone is left as it is; the new choice is pinned and waits for the next
  // warm-up.
  if (!mic_.isWarm()) return;
  mic_.teardown();
  try {
    double ms = mic_.warmUp(false);
    veskLog(formatted("input device changed — engine rebound in %.0f ms (%s).", ms, mic_.formatSummary().c_str()));
  } catch (const MicCaptureError& error) {
    // The microphone stays cold but the choice is kept, so the next press tries it again through
    // warmForPress().
    veskLog(std::string("FAILED to restart the audio engine on the new input device: ") + error.what());
  }
  refreshState();
}

std::string DictationPipeline::inputDeviceDescription() const {
  auto description = "Input: " + mic_.activeDeviceName();
  // Depends on whether a device was chosen, not on which one is active, so picking the default
  // device by hand does not add the suffix.
  if (!env_.preferences.contains("inputDeviceUID")) description += " (system default)";
  return description;
}

void DictationPipeline::reloadCleaner() {
  loadCleaner([this] {
    std::string lower = cleanupDescription_;
    // tolower() is undefined for negative values, so each byte goes through unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    veskLog("cleanup settings reloaded — " + lower + ".");
  });
}

void DictationPipeline::reloadDictionary() {
  loadDictionary();
  // Before the transcriber is in place there is nobody to tell; startupTask() hands over the
  // entries that are current when it gets there.
  if (!transcriber_) return;
  async<bool>(
      [transcriber = transcriber_, entries = dictionaryEntries_] {
        // Sent even when no term is enabled, unlike at startup, because the transcriber may still
        // hold terms that have since been removed.
        transcriber->setVocabulary(entries);
        return true;
      },
      [](bool) {});
}

// MARK: teardown

void DictationPipeline::teardown() {
  indicator_.hide();
  // The running dictation and both timers are stopped before the microphone goes, so none of them
  // can act on it afterwards.
  cancelDictationRun();
  stopRetryTimer();
  if (idleTimer_) idleTimer_->invalidate();
  idleTimer_.reset();
  mic_.teardown();
  if (tap_) {
    tap_->setEnabled(false);
    tap_->invalidate();
    tap_.reset();
  }
  if (globalMonitor_) {
    env_.keyboard.removeMonitor(*globalMonitor_);
    // Clearing the handle keeps the destructor from removing the same monitor a second time.
    globalMonitor_.reset();
  }
  veskLog("mic stopped, event tap torn down. bye.");
}

}  // namespace vesk
