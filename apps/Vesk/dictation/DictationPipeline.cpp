/*
 * Drives push-to-talk dictation from start-up to quit. Start-up runs as a chain of callbacks: the
 * recognizer loads on another thread, then the microphone is asked for and warmed, then the
 * clean-up settings are read, and `ready` ends it. The store and its dictionary arrive on their
 * own, before or after the recognizer. A press begins a capture, and the release hands the audio
 * to a DictationRun, which works with the tools in force at that moment and reports back through
 * callbacks. Flags such as `busy_`, `micParked_` and `modelsReady_` are changed on the main loop,
 * and refreshState turns them into the one state shown.
 */
#include "apps/Vesk/dictation/DictationPipeline.hpp"

#include <algorithm>
#include <stdexcept>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/ModelLoadFailure.hpp"
#include "apps/Vesk/dictation/ParakeetTranscriber.hpp"
#include "apps/Vesk/shared/DesktopAdvice.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/app/Workspace.hpp"
#include "platform/audio/capture/AudioSystem.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"

namespace vesk {

using platform::audio::capture::MicrophonePermission;
using platform::system::AsyncResult;

// The members are built on `env_`, so it has to be initialised before them. The callbacks given to
// the listener and the history hold a plain `this`, which works because the pipeline owns both.
// The hooks passed on to the owner are looked up at the time of the call, so the owner may set
// them after construction.
DictationPipeline::DictationPipeline(AppEnvironment environment)
    : env_(std::move(environment)),
      history_(env_.loop, env_.paths, env_.openStore, env_.openStoreReadOnly, *env_.fileLog),
      replacementEngine_(std::make_shared<ReplacementEngine>()),
      mic_(env_.loop, env_.audio),
      pasteEngine_(env_.loop, env_.pasteboard, env_.keyboard),
      indicator_(env_.loop, env_.workspace, env_.windows),
      listener_(env_.loop, env_.keyboard,
                {.pressed = [this] { pressed(); },
                 .released = [this] { released(); },
                 .changed =
                     [this] {
                       // The key may come to be watched long after the models are loaded, so the
                       // "ready" line is tried again here; sayReady lets it through once.
                       sayReady();
                       refreshState();
                     }}),
      capture_(env_.loop.clock(), env_.workspace, mic_, env_.audio),
      dictionaryWorker_(env_.loop, "vesk.dictionary") {
  history_.onStored = [this] {
    if (onDictationStored) onDictationStored();
  };
  // Runs at every opening of the store, also when it opens after having failed, so the dictionary
  // is read again from the store now in use.
  history_.onStoreOpened = [this] { adoptStore(); };
  history_.onRecentChange = [this] {
    if (onRecentDictationsChange) onRecentDictationsChange();
  };
  history_.onFileNotices = [this](const std::vector<std::string>& notices) {
    if (onStoreFileNotices) onStoreFileNotices(notices);
  };
  // A microphone lost (or back) changes what the status line says.
  mic_.onProblemChange = [this] { notifyStateChange(); };
  history_.onChange = [this] {
    notifyStateChange();
    if (onHistoryChange) onHistoryChange();
  };
}

// Cancels the load and stops the timers, since the idle timer's callback holds a plain `this`.
// Unlike teardown, it neither settles a paste nor closes the history itself.
DictationPipeline::~DictationPipeline() {
  startupCancellation_.cancel();
  if (idleTimer_) idleTimer_->invalidate();
  stopDownloadWatch();
}

// MARK: start

void DictationPipeline::start() {
  // The store opens on the history's worker; adoptStore follows once it has (onStoreOpened).
  history_.open();
  // Read before the microphone and the listener are set up, since both take their device or key
  // from it.
  settings_ = DictationSettings::read(env_.preferences);
  mic_.pinnedDeviceUID = settings_.inputDeviceUID;
  listener_.setKey(settings_.pttKey);
  // A start without a desktop has said so: no key is there to watch, now or later.
  if (env_.keyboard.hasDesktopSession()) {
    // An unreachable display is logged but does not stop the start: the listener is installed
    // either way, and its `changed` callback reports when the key can be watched.
    if (!env_.keyboard.isAccessibilityTrusted(true)) {
      veskLog(std::string("the X display is not reachable (yet): Vesk neither sees the\n"
                          "push-to-talk key nor pastes. ") +
              desktopAdvice::startInDesktopSession + "\nThe event tap will be retried automatically every 5 s.");
    }
    listener_.install();
  }
  switch (env_.audio.microphonePermission()) {
    case MicrophonePermission::notDetermined:
      veskLog("microphone permission: not determined — expect a prompt at mic warm-up.");
      break;
    case MicrophonePermission::restricted:
      veskLog("microphone: none in this session (it has no desktop or sound server of its own).");
      break;
    case MicrophonePermission::denied:
      veskLog(std::string("microphone: the sound server is NOT REACHABLE. Capture will yield silence. Fix:\n") +
              desktopAdvice::startSoundServer);
      break;
    case MicrophonePermission::authorized:
      veskLog("microphone permission: granted.");
      break;
  }
  // Queued on the loop, so start() returns before any loading begins; the guard is there because
  // the pipeline may be gone when the loop gets to it.
  env_.loop.runOnMain(guard_.guard([this] { loadRecognizer(); }));
}

// The dictionary is read first and without waiting: its answer comes later through takeDictionary.
// The provider is replaced at each opening, because the old one points weakly at the store that
// was open before.
void DictationPipeline::adoptStore() {
  loadDictionary(false);
  if (!store()) return;
  // Never keeps the store open itself: a store given up (found damaged) is closed, and its
  // writer's lock goes with it, so that the file put in its place can be opened.
  replacementProvider_ = [weak = std::weak_ptr(store())]() -> std::vector<DictionaryEntry> {
    // The lock keeps the store alive for the length of this one read. A store already given up, or
    // one that throws, gives an empty list, so whoever asks gets no replacements rather than an
    // exception.
    try {
      const auto store = weak.lock();
      return store ? store->listDictionary() : std::vector<DictionaryEntry>{};
    } catch (const std::exception&) {
      return {};
    }
  };
}

// Without an open store `done` is not called at all, so the entries in memory stay as they are.
// The reader is taken on the calling thread and held by the job, which keeps that connection alive
// until the read is over.
void DictationPipeline::readDictionary(
    std::function<void(platform::system::AsyncResult<std::vector<DictionaryEntry>>)> done) {
  if (!store()) return;
  dictionaryWorker_.call<std::vector<DictionaryEntry>>([reader = readableStore()] { return reader->listDictionary(); },
                                                       std::move(done));
}

void DictationPipeline::reloadDictionary() { loadDictionary(true); }

// `changed` is true when the entries may have been edited and false when the store has just
// opened; takeDictionary uses it to decide whether the recognizer needs its vocabulary set again.
void DictationPipeline::loadDictionary(bool changed) {
  // The result by reference and its entries copied: moving out of it trips the compiler's flow analysis.
  readDictionary([this, changed](const AsyncResult<std::vector<DictionaryEntry>>& entries) {
    if (entries) return takeDictionary(*entries, changed);
    // The error is thrown again to get at its type: a std::exception is worded by logDescription,
    // and anything else falls back on the error's own message.
    try {
      entries.error().rethrow();
    } catch (const std::exception& error) {
      takeDictionary(std::nullopt, changed, logDescription(error));
    } catch (...) {
      takeDictionary(std::nullopt, changed, entries.error().message());
    }
  });
}

// Writes and reads back in one job on the dictionary's worker, so `done` gets the entries as they
// stand after the change. Without an open store neither `change` nor `done` is called.
void DictationPipeline::changeDictionary(std::function<void(VeskStoreProtocol&)> change,
                                         std::function<void(DictionaryChange)> done) {
  if (!store()) return;
  dictionaryWorker_.call<DictionaryChange>(
      [writer = store(), reader = readableStore(), change = std::move(change)] {
        DictionaryChange outcome;
        try {
          change(*writer);
        } catch (...) {
          // Kept rather than thrown on, so that the read below still happens: after a refused
          // change the caller gets both the error and the entries that still hold.
          outcome.error = std::current_exception();
        }
        try {
          outcome.entries = reader->listDictionary();
        } catch (const std::exception&) {
          // Shown as a dictionary that could not be read.
        }
        return outcome;
      },
      [this, done = std::move(done)](AsyncResult<DictionaryChange> outcome) {
        // The job catches what the store throws.
        if (!outcome) return done({outcome.error().exception(), std::nullopt});
        // After a refused change the dictionary in force is left alone. After a successful one
        // whose read failed, `entries` is empty and takeDictionary clears the terms with a
        // warning. The entries are copied here because the outcome is moved to `done` on the next
        // line.
        if (!outcome->error) takeDictionary(outcome->entries, true, "it could not be read after the change");
        done(std::move(*outcome));
      });
}

// Makes the entries the dictionary in force, or empties it when they could not be read; `whyNot`
// matters in that second case alone. The engine is replaced, not altered, so a dictation already
// running keeps the one it was given.
void DictationPipeline::takeDictionary(std::optional<std::vector<DictionaryEntry>> entries, bool changed,
                                       const std::string& whyNot) {
  if (entries) {
    dictionaryEntries_ = std::move(*entries);
    // Built from the entries just stored, so the line above has to come first. The previous engine
    // is passed in and is released once the new one is complete.
    replacementEngine_ = std::make_shared<ReplacementEngine>(dictionaryEntries_, *replacementEngine_);
    auto enabled = std::count_if(dictionaryEntries_.begin(), dictionaryEntries_.end(),
                                 [](const DictionaryEntry& entry) { return entry.enabled; });
    if (enabled > 0) veskLog("dictionary: " + std::to_string(enabled) + " enabled term(s) loaded.");
  } else {
    veskLog("WARNING: could not read the dictionary: " + whyNot);
    dictionaryEntries_.clear();
    replacementEngine_ = std::make_shared<ReplacementEngine>();
  }
  // The recognizer, once loaded, takes the terms too (at its loading it takes what is here); at
  // the store's opening, one that never had any needs none.
  const bool anyEnabled =
      std::any_of(dictionaryEntries_.begin(), dictionaryEntries_.end(), [](const auto& e) { return e.enabled; });
  // `vocabularyGiven_` covers a store opened anew with no enabled term: `changed` and `anyEnabled`
  // are both false, yet the recognizer still holds the terms of an earlier dictionary and has to
  // be given the new list to drop them.
  if (transcriber_ && (changed || vocabularyGiven_ || anyEnabled)) setVocabularyInBackground();
}

// The recognizer's vocabulary is built with the whole dictionary on a worker;
// dictation does not wait for it.
void DictationPipeline::setVocabularyInBackground() {
  // Set when the vocabulary is handed over, not when it is built, so a later dictionary without
  // terms still replaces one that is in progress.
  vocabularyGiven_ = true;
  // The job holds its own share of the recognizer and a copy of the entries, so a dictionary taken
  // meanwhile does not change them under it. The result is ignored: a failure here does not stop
  // dictation.
  env_.loop.runAsync<void>(
      [transcriber = transcriber_, entries = dictionaryEntries_] { transcriber->setVocabulary(entries); },
      [](AsyncResult<void>) {});
}

// Starts the load off the main loop and takes its result back on it. Whatever the outcome, the
// download watch ends first; then a cancelled load is dropped in silence, a failed or empty one
// fails the start, and a good one leads on to the microphone.
void DictationPipeline::loadRecognizer() {
  const std::string recognizer = "Parakeet TDT v3";
  veskLog("loading " + recognizer + " (cached at ~/Library/Application Support/Corvane/Models) …");
  auto started = env_.loop.clock().monotonicNow();
  // Download reports come from the loading thread, many a second: a few become log
  // lines and the text beside the loading state. A hub that sends nothing sends no
  // report either: the watch notices the silence.
  downloadProgress_ = std::make_shared<ModelDownloadProgress>(recognizer);
  downloadWatch_ = env_.loop.every(std::chrono::seconds(1), guard_.guard([this] { showWaitingForTheHub(); }));
  // Runs on the loading thread, so it touches none of the pipeline's members: it shares the
  // progress object, and the text goes to the main loop, where the guarded `show` is called. The
  // watch and the loader use the same progress object from two threads.
  corvane::ProgressHandler onProgress = [progress = downloadProgress_, loop = &env_.loop,
                                         show = guard_.guard([this](std::string detail) {
                                           showLoadingDetail(std::move(detail));
                                         })](const corvane::DownloadProgress& report) {
    auto update = progress->report(report, loop->clock().monotonicNow());
    if (!update) return;
    if (update->logLine) veskLog(*update->logLine);
    loop->runOnMain([show, detail = std::move(update->detail)]() mutable { show(std::move(detail)); });
  };
  env_.loop.runAsync<std::shared_ptr<Transcriber>>(
      [load = env_.loadTranscriber, onProgress = std::move(onProgress), cancellation = startupCancellation_] {
        // Opened inside the job so that it covers the thread that does the loading; teardown and
        // the destructor cancel through the same `startupCancellation_`.
        platform::net::CancellationScope scope(cancellation);
        return load(onProgress);
      },
      guard_.guard([this, started, recognizer](AsyncResult<std::shared_ptr<Transcriber>> loaded) {
        stopDownloadWatch();
        loadingDetail_.clear();
        if (startupCancellation_.isCancelled()) return;  // torn down: quitting, not failing
        if (!loaded) {
          auto failure =
              ModelLoadFailure::describe(loaded.error().exception(), recognizer, ParakeetTranscriber::repository());
          return startupFailed(failure.description, std::move(failure.statusText));
        }
        // A load can succeed and still give no recognizer; without this check the null pointer
        // would be taken for a loaded one.
        if (!*loaded) return startupFailed("no recognizer");
        auto seconds = std::chrono::duration<double>(env_.loop.clock().monotonicNow() - started).count();
        veskLog(formatted("models loaded & resident in %.2f s.", seconds));
        requestMicrophone(std::move(*loaded));
      }));
}

// The recognizer travels in the callback and is not yet in `transcriber_`, so a press made while
// the answer is awaited is still refused as "models still loading".
void DictationPipeline::requestMicrophone(std::shared_ptr<Transcriber> transcriber) {
  // The answer may come on another thread; it is handled on the main loop.
  env_.audio.requestMicrophoneAccess(
      [answer = guard_.guard([this, transcriber](bool granted) { warmMicrophone(transcriber, granted); }),
       loop = &env_.loop](bool granted) { loop->runOnMain([answer, granted]() mutable { answer(granted); }); });
}

// A refused microphone is logged, but warming is tried all the same, and it is a failure there
// that fails the start. `transcriber_` is set after the warm-up has succeeded, so a failed start
// leaves it null, which is what pressed() checks.
void DictationPipeline::warmMicrophone(std::shared_ptr<Transcriber> transcriber, bool granted) {
  // A session without any microphone (headless) is no failed start: the store and the
  // models serve the rest of the program, and start-up ends without one.
  if (!granted && hasMicrophone()) {
    veskLog(std::string("the sound server is not reachable — Vesk can't hear until it is. ") +
            desktopAdvice::startSoundServer);
  }
  if (hasMicrophone()) {
    double ms = 0;
    try {
      ms = mic_.warmUp(false);
    } catch (const MicCaptureError& error) {
      return startupFailed(logDescription(error));
    }
    veskLog(formatted("mic engine warm in %.0f ms (%s); it stays running between dictations.", ms,
                      mic_.formatSummary().c_str()));
  }
  transcriber_ = std::move(transcriber);
  // The dictionary may have arrived before the recognizer, when takeDictionary had nothing to give
  // it to; its terms are handed over here.
  if (std::any_of(dictionaryEntries_.begin(), dictionaryEntries_.end(), [](const auto& e) { return e.enabled; })) {
    setVocabularyInBackground();
  }
  finishStartup();
}

// Reads the clean-up settings off the main loop and runs `then` whether or not that worked: a
// failed read leaves no cleaner. The job refers to the environment's preferences and secrets,
// which have to outlive it.
void DictationPipeline::loadCleaner(std::function<void()> then) {
  env_.loop.runAsync<std::optional<TranscriptCleaner>>(
      [&preferences = env_.preferences, &secrets = env_.secrets] {
        return TranscriptCleaner::fromDefaults(preferences, secrets);
      },
      guard_.guard([this, then = std::move(then)](AsyncResult<std::optional<TranscriptCleaner>> cleaner) {
        cleaner_ = cleaner ? std::move(*cleaner) : std::nullopt;
        cleanupDescription_ = vesk::cleanupDescription(cleaner_, CleanupSettings::read(env_.preferences));
        then();
      }));
}

void DictationPipeline::finishStartup() {
  const auto ready = [this] {
    // Comes first because both sayReady and refreshState look at it.
    modelsReady_ = true;
    if (!mic_.isWarm()) {
      veskLog(
          "ready without a microphone: the store is open and the models are loaded, but nothing can be dictated "
          "in this session.");
    } else if (!sayReady()) {
      veskLog("models and microphone ready, but " + settings_.pttKey.symbol + " cannot be watched (" +
              listener_.problem().value_or("no desktop session") +
              "), so nothing can be dictated yet; Vesk says \"ready\" once the key is watched.");
    }
    scheduleIdleTimer();
    refreshState();
    if (onModelsReady) onModelsReady();
  };
  // Nothing can be dictated without a microphone, so nothing is cleaned up or pasted:
  // the clean-up server is not looked for, and no line says what a dictation would do.
  if (!hasMicrophone()) return ready();
  loadCleaner(ready);
}

// Returns whether the "ready" line has been said, now or earlier. It is tried when start-up ends
// and whenever the listener changes, since either may come last, and `saidReady_` keeps it to one
// line per run. A key monitor is enough for it, without the event tap.
bool DictationPipeline::sayReady() {
  if (saidReady_ || !modelsReady_ || !mic_.isWarm()) return saidReady_;
  if (!listener_.hasEventTap() && !listener_.hasGlobalMonitor()) return false;
  saidReady_ = true;
  veskLog("ready — hold " + settings_.pttKey.symbol + " and speak");
  return true;
}

// Only a restricted session counts as having none; with a sound server that cannot be reached
// (denied) the answer is still true, so warming is tried and can report the failure.
bool DictationPipeline::hasMicrophone() const {
  return env_.audio.microphonePermission() != MicrophonePermission::restricted;
}

void DictationPipeline::showLoadingDetail(std::string detail) {
  // Reports already queued on the loop can arrive after start-up has ended, failed or been
  // cancelled; they must not bring back a loading text.
  if (modelsReady_ || startupFailure_ || startupCancellation_.isCancelled()) return;
  loadingDetail_ = std::move(detail);
  // The state stays; the status line shows the new detail with it.
  if (state_.kind() == PipelineState::Kind::loadingModels) notifyStateChange();
}

void DictationPipeline::showWaitingForTheHub() {
  auto update = downloadProgress_->waiting(env_.loop.clock().monotonicNow());
  if (!update) return;
  if (update->logLine) veskLog(*update->logLine);
  showLoadingDetail(std::move(update->detail));
}

void DictationPipeline::stopDownloadWatch() {
  if (downloadWatch_) downloadWatch_->invalidate();
  downloadWatch_.reset();
}

// The log gets the full description and the status line the shorter text, when there is one.
// Nothing here clears `startupFailure_` again, and refreshState checks it first, so a failed start
// lasts until Vesk is started again.
void DictationPipeline::startupFailed(const std::string& description, std::optional<std::string> statusText) {
  veskLog("startup failed: " + description);
  startupFailure_ = statusText ? std::move(*statusText) : description;
  refreshState();
}

// MARK: state

void DictationPipeline::refreshState() {
  // The order of the checks is the order of importance. Switched off during a transcription, the
  // state is "disabled", not "transcribing"; a missing event tap shows even while the models load,
  // because loading is merely what remains when nothing else applies.
  PipelineState next = PipelineState::loadingModels();
  if (startupFailure_) {
    next = PipelineState::failed(*startupFailure_);
  } else if (!dictationEnabled_) {
    next = PipelineState::dictationDisabled();
  } else if (busy_) {
    next = PipelineState::transcribing();
  } else if (capture_.isCapturing()) {
    next = PipelineState::listening();
  } else if (pasteEngine_.isWaiting()) {
    next = PipelineState::pasting();
  } else if (!listener_.hasEventTap()) {
    next = PipelineState::needsAccessibility();
  } else if (modelsReady_) {
    next = PipelineState::ready();
  }
  // An unchanged state is not announced. Code that alters the label but not the state, such as
  // parking the microphone or a new loading detail, therefore has to call notifyStateChange
  // itself.
  if (next == state_) return;
  state_ = next;
  notifyStateChange();
}

void DictationPipeline::notifyStateChange() {
  if (onStateChange) onStateChange(state_);
}

std::string DictationPipeline::statusLabel() const {
  // The texts send the user to the log: that it is not being kept is said with every state.
  const auto logNotice = env_.fileLog->notice();
  return stateLabel() + (logNotice ? "\n" + *logNotice : std::string());
}

std::string DictationPipeline::stateLabel() const {
  // Several things can be true while ready, and the first match wins: no microphone, history not
  // saved, paused, storing kept dictations, then the plain text. A paused microphone with a
  // history problem reads "Mic paused — history not saved: …", so neither fact is lost.
  if (state_.kind() == PipelineState::Kind::ready) {
    // Nothing can be dictated: that comes first.
    if (const auto& lost = mic_.problem(); lost && !micParked_) {
      return "No microphone — " + settings_.pttKey.symbol + " dictates once one is back\nThe " + *lost +
             ". Plug one in or choose one under Input Device: Vesk takes one within 2 seconds of it being there.";
    }
    // Dictation works but its history is not kept: the line says so, and what is
    // wrong and what to do follow on lines of their own (the menu shows them as the
    // line's tooltip).
    if (const auto& problem = history_.problem()) {
      return std::string(micParked_ ? "Mic paused" : "Ready") + " — history not saved: " + problem->shortText() + "\n" +
             history_.notice().value_or("");
    }
    if (micParked_) return "Mic paused (press " + settings_.pttKey.symbol + " to wake)";
    if (const auto storing = history_.storing()) {
      return "Ready — storing kept dictations (" + std::to_string(storing->done) + " of " +
             std::to_string(storing->total) + ")";
    }
    return "Ready — hold " + settings_.pttKey.symbol;
  }
  if (state_.kind() == PipelineState::Kind::loadingModels && !loadingDetail_.empty())
    return state_.label() + " " + loadingDetail_;
  if (state_.kind() == PipelineState::Kind::needsAccessibility && listener_.problem())
    return settings_.pttKey.symbol + " not watched — " + *listener_.problem();
  return state_.label();
}

// MARK: presses and releases

void DictationPipeline::pressed() {
  // Has to come before the plain check below: after a failed start `transcriber_` is null as well,
  // and the user would be told to wait for models that are not coming.
  if (!transcriber_ && startupFailure_) {
    veskLog(
        "start-up failed, so dictation is off (see \"startup failed\" above) — press ignored. Quit and start "
        "Vesk again once that is mended.");
    return;
  }
  if (!transcriber_) {
    veskLog("not ready yet (models still loading) — press ignored.");
    return;
  }
  if (busy_) {
    veskLog("still processing the previous dictation — press ignored.");
    return;
  }
  // The parked case goes first because wakeMic also clears `micParked_`, which warmForPress does
  // not. If either fails, the press ends here with no capture begun.
  if (micParked_ && !wakeMic()) return;
  if (!mic_.isWarm() && !warmForPress()) return;
  scheduleIdleTimer();
  capture_.begin();
  indicator_.show(IndicatorState::listening, [this] { return mic_.currentLevel(); });
  veskLog("listening… (release " + settings_.pttKey.symbol + " to transcribe & paste)");
  refreshState();
}

void DictationPipeline::released() {
  // A release without a capture is normal: the press was refused, or the capture was abandoned
  // when dictation was switched off or the key changed.
  if (!capture_.isCapturing()) return;
  auto captured = capture_.end();
  if (!captured) {
    indicator_.hide();
    refreshState();
    return;
  }
  if (!transcriber_) {
    indicator_.hide();
    return;
  }
  // From here until endRun, presses are refused and the idle timer does not park the microphone.
  // Set before refreshState, which reads it.
  busy_ = true;
  indicator_.transition(IndicatorState::transcribing);
  refreshState();
  // Replaces the previous run, which has reported its end by now, since pressed() refuses while
  // `busy_` is set. The recognizer and the replacement engine are shared pointers, so the run
  // keeps these two even if the dictionary changes meanwhile.
  run_ = std::make_unique<DictationRun>(
      DictationRun::Tools{.loop = env_.loop,
                          .transcriber = transcriber_,
                          .replacements = replacementEngine_,
                          .cleaner = cleaner_,
                          .dictionary = dictionaryEntries_,
                          .pasteEngine = pasteEngine_,
                          .indicator = indicator_,
                          .record = [this](const PendingDictation& dictation) { history_.record(dictation); },
                          .onFinished = [this] { endRun(); },
                          .onPasteSettled = guard_.guard([this] { refreshState(); })},
      std::move(*captured));
  run_->start();
}

// Called by the run itself through onFinished, so `run_` is left in place: resetting it would
// destroy the object whose callback is executing. The next release replaces it.
void DictationPipeline::endRun() {
  indicator_.hide();
  busy_ = false;
  scheduleIdleTimer();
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
    veskLog(std::string("not ready yet (mic could not be warmed: ") + logDescription(error) +
            ") — press ignored. It will be retried on the next press.");
    return false;
  }
}

// On failure `micParked_` stays set, so the next press comes back here.
bool DictationPipeline::wakeMic() {
  double ms = 0;
  try {
    ms = mic_.warmUp(false);
  } catch (const MicCaptureError& error) {
    veskLog(std::string("FAILED to wake the paused mic: ") + logDescription(error) +
            " — press ignored. It will be retried on the next press.");
    return false;
  }
  bool wasParked = micParked_;
  micParked_ = false;
  // Parking is not part of PipelineState, so refreshState would see no difference; the label is
  // announced directly.
  if (wasParked) notifyStateChange();
  veskLog(formatted("mic woken from idle pause in %.0f ms.", ms));
  return true;
}

// Drops the audio of a key still held, without transcribing it. A release that follows finds no
// capture and does nothing. The state is not refreshed here; both callers do that afterwards.
void DictationPipeline::abandonHeldCapture() {
  listener_.forgetHold();
  capture_.abandon();
  indicator_.hide();
}

// MARK: idle parking

void DictationPipeline::scheduleIdleTimer() {
  // Cancelling the old timer first makes each call restart the full pause. With a setting of 0, or
  // a microphone already parked, no new timer is set.
  if (idleTimer_) idleTimer_->invalidate();
  idleTimer_.reset();
  if (settings_.micIdleMinutes > 0 && !micParked_) {
    idleTimer_ = env_.loop.after(std::chrono::minutes(settings_.micIdleMinutes), [this] { idleTimerFired(); });
  }
}

void DictationPipeline::idleTimerFired() {
  if (settings_.micIdleMinutes < 1 || micParked_ || !mic_.isWarm()) return;
  // In use, so a whole new period begins. With 10 minutes set and the key still held when the
  // timer fires, it is set for another 10, and the end of that dictation restarts it once more.
  if (capture_.isCapturing() || busy_) return scheduleIdleTimer();
  mic_.teardown();
  micParked_ = true;
  notifyStateChange();
  veskLog("mic paused after " + std::to_string(settings_.micIdleMinutes) + " min idle — press " +
          settings_.pttKey.symbol + " to wake it.");
}

void DictationPipeline::setMicIdleMinutes(std::int64_t minutes) {
  // Stored first, because scheduleIdleTimer reads the setting back. Turning parking off (below 1)
  // also wakes a parked microphone; if that fails, it stays parked until a press wakes it.
  settings_.storeMicIdleMinutes(env_.preferences, minutes);
  if (minutes < 1 && micParked_) wakeMic();
  scheduleIdleTimer();
}

// MARK: settings

void DictationPipeline::setDictationEnabled(bool enabled) {
  if (enabled == dictationEnabled_) return;
  dictationEnabled_ = enabled;
  listener_.setEnabled(enabled);
  // A key held at this moment loses its recording. A dictation already being transcribed is not
  // touched and runs to its end.
  if (!enabled && listener_.isDown()) abandonHeldCapture();
  veskLog(std::string("dictation ") + (enabled ? "enabled" : "disabled") + ".");
  refreshState();
}

void DictationPipeline::setPTTKeycode(std::int64_t keycode) {
  const auto& key = PTTKey::forKeycode(keycode);
  // Compared before storing, since storing replaces the key in `settings_`. The choice is written
  // to the preferences even when it is the same key.
  const bool changed = key != settings_.pttKey;
  settings_.storePTTKey(env_.preferences, key);
  if (!changed) return;
  // The hold belongs to the old key, whose release the listener will no longer be watching for, so
  // it is dropped before the new key is set.
  if (listener_.isDown()) abandonHeldCapture();
  listener_.setKey(key);
  veskLog("push-to-talk key changed to " + key.symbol + ".");
  refreshState();
  // The label names the key, so it has to be shown anew even when the state is the same.
  notifyStateChange();
}

void DictationPipeline::selectInputDevice(const std::optional<std::string>& uid) {
  settings_.storeInputDevice(env_.preferences, uid);
  mic_.pinnedDeviceUID = uid;
  // A microphone that is parked or not running is left so; the pinned device is there for its next
  // warm-up. A running one has to be stopped and warmed again to change devices, and if that
  // fails, the next press tries once more.
  if (!mic_.isWarm()) return;
  mic_.teardown();
  try {
    double ms = mic_.warmUp(false);
    veskLog(formatted("input device changed — engine rebound in %.0f ms (%s).", ms, mic_.formatSummary().c_str()));
  } catch (const MicCaptureError& error) {
    veskLog(std::string("FAILED to restart the audio engine on the new input device: ") + logDescription(error));
  }
  refreshState();
}

std::string DictationPipeline::inputDeviceDescription() const {
  auto description = "Input: " + mic_.activeDeviceName();
  // Before the microphone binds a device its name is already "system default".
  if (!settings_.inputDeviceUID && mic_.activeDeviceName() != MicCapture::unboundDeviceName)
    description += " (system default)";
  return description;
}

void DictationPipeline::reloadCleaner() {
  loadCleaner([this] {
    std::string lower = cleanupDescription_;
    // The character goes in as unsigned because std::tolower is undefined for negative values,
    // which the bytes of non-ASCII text can be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    veskLog("cleanup settings reloaded — " + lower + ".");
  });
}

// MARK: teardown

void DictationPipeline::teardown() {
  // Cancelled first, so that a load ending during the quit returns quietly instead of reporting a
  // failed start.
  startupCancellation_.cancel();
  indicator_.hide();
  if (run_) run_->cancel();
  // The run and the paste are dealt with before the history is closed, because a run records its
  // dictation through `history_`.
  pasteEngine_.settleAtQuit();
  if (idleTimer_) idleTimer_->invalidate();
  idleTimer_.reset();
  stopDownloadWatch();
  // Says what there was to stop: a session without a desktop has no microphone and
  // no key tap.
  std::string stopped;
  const auto add = [&stopped](const char* what) { stopped += (stopped.empty() ? "" : ", ") + std::string(what); };
  // What there is to stop is asked before the microphone and the listener are torn down. With a
  // microphone and an event tap the last line reads "mic stopped, event tap torn down. bye."
  if (hasMicrophone()) add("mic stopped");
  if (listener_.hasEventTap())
    add("event tap torn down");
  else if (listener_.hasGlobalMonitor())
    add("key monitor removed");
  mic_.teardown();
  listener_.teardown();
  // May hold up the quit while it waits for the store's answers, by default 1.5 s at most.
  history_.close();
  veskLog(stopped.empty() ? "no microphone or key tap to stop. bye." : stopped + ". bye.");
}

}  // namespace vesk
