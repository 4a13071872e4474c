// The release of the push-to-talk key and the dictation run it starts:
// transcribe, rewrite, clean up, paste, record.
#include <cmath>

#include "apps/Vesk/DateFormatting.hpp"
#include "apps/Vesk/DictationPipeline.hpp"
#include "apps/Vesk/TextUtilities.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "platform/audio/capture/AudioSystem.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

// What one dictation carries from key release to storage. The continuations share ownership of it,
// so it outlives each asynchronous step, and they check cancelled on the main thread before acting
// on a result.
struct DictationPipeline::Run {
  std::shared_ptr<Transcriber> transcriber;
  std::vector<float> samples;
  platform::system::MonotonicInstant releaseInstant;
  std::optional<std::string> appContext;
  platform::system::WallDate pressDate;
  platform::system::WallDate releaseDate;
  platform::system::Duration hold{};
  std::string rawText;
  std::string finalText;
  std::optional<std::string> cleanedText;
  bool cancelled = false;
};

namespace {

double milliseconds(platform::system::Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void logApplied(const ReplacementEngine::Result& result) {
  for (const auto& [alias, term] : result.applied) veskLog("dictionary: " + alias + " -> " + term);
}

// The transcription or the text of the error that ended it.
struct TranscriptionOutcome {
  // Empty when transcribe() threw; error then holds the exception's message.
  std::optional<DictationResult> result;
  std::string error;
};

}  // namespace

// Without a recorded press there is nothing to end, so a stray release returns at once. Otherwise
// the capture is closed first and then has to pass the checks on hold time, length and loudness
// before a run starts.
void DictationPipeline::released() {
  if (!pressedAt_) return;
  auto& clock = env_.loop.clock();
  auto releaseInstant = clock.monotonicNow();
  auto pressInstant = *pressedAt_;
  auto hold = releaseInstant - pressInstant;
  auto pressDate = pressedDate_.value_or(clock.wallNow());
  auto releaseDate = clock.wallNow();
  auto appContext = pressedAppContext_;
  // The press is copied to locals and cleared before any early return, so a rejected capture
  // leaves nothing behind for the next press.
  pressedAt_.reset();
  pressedDate_.reset();
  pressedAppContext_.reset();
  capturing_ = false;
  // Comes before the hold check, so that an ignored tap ends its capture too.
  auto [samples, firstBufferAt] = mic_.endCapture();

  // The limit is exclusive: 299 ms is discarded, 300 ms goes on.
  if (hold < std::chrono::milliseconds(300)) {
    veskLog(formatted("tap ignored (%.0f ms < %d ms threshold) — audio discarded.", milliseconds(hold), 300));
    indicator_.hide();
    refreshState();
    return;
  }
  if (firstBufferAt) {
    veskLog(formatted("press -> capture-active: %.1f ms (warm engine)", milliseconds(*firstBufferAt - pressInstant)));
  }
  veskLog(formatted("held %.0f ms — captured %.2f s of audio (%d samples).", milliseconds(hold),
                    static_cast<double>(samples.size()) / 16000.0, static_cast<int>(samples.size())));
  // At the 16000 samples per second used above, 4800 samples are 0.3 s, the same length as the
  // shortest hold. A long hold can still fail here when the microphone delivered little.
  if (samples.size() < 4800) {
    veskLog(
        "capture produced almost no audio — not transcribing.\n"
        "If this keeps happening, the microphone permission is the\n"
        "usual culprit: System Settings > Privacy & Security >\n"
        "Microphone -> enable Vesk.");
    indicator_.hide();
    refreshState();
    return;
  }
  float peak = 0;
  for (float sample : samples) peak = std::max(peak, std::abs(sample));
  // One sample above the threshold, in either direction, is enough to count as sound; only a
  // capture that is flat throughout stops here.
  if (peak <= 0.00001f) {
    if (env_.audio.microphonePermission() == platform::audio::capture::MicrophonePermission::authorized) {
      veskLog(
          "captured audio is pure silence but the mic permission is\n"
          "granted — restarting the audio engine (it was likely\n"
          "started before the grant). Try dictating again.");
      // The old engine is torn down before the new warm-up. The silent capture is not retried:
      // whether or not the restart works, this dictation ends below and the user has to speak
      // again.
      mic_.teardown();
      try {
        veskLog(formatted("audio engine restarted, warm in %.0f ms.", mic_.warmUp(false)));
      } catch (const MicCaptureError&) {
        veskLog("audio engine restart FAILED — try quitting and reopening Vesk.");
      }
    } else {
      veskLog(
          "captured audio is pure silence (peak amplitude ~0) — not\n"
          "transcribing. Check Vesk's microphone permission (System\n"
          "Settings > Privacy & Security > Microphone) and that the\n"
          "right input device is selected.");
    }
    indicator_.hide();
    refreshState();
    return;
  }
  if (!transcriber_) {
    indicator_.hide();
    return;
  }
  // Stays set through transcription, clean-up and paste until endRun() clears it.
  busy_ = true;
  indicator_.transition(IndicatorState::transcribing);
  refreshState();

  auto run = std::make_shared<Run>();
  run->transcriber = transcriber_;
  run->samples = std::move(samples);
  run->releaseInstant = releaseInstant;
  run->appContext = appContext;
  run->pressDate = pressDate;
  run->releaseDate = releaseDate;
  run->hold = hold;
  // Gives cancelDictationRun() the run to mark. The run stays here after it ends, until the next
  // one replaces it.
  dictationTask_ = run;
  startDictationRun(run);
}

void DictationPipeline::startDictationRun(std::shared_ptr<Run> run) {
  // The worker gets its own copy of the samples and a shared transcriber, and touches neither the
  // run nor the pipeline. Exceptions become text there, so that the failure can be logged and the
  // run ended on the main thread. The continuation may use this because async() skips it once the
  // pipeline is gone.
  async<TranscriptionOutcome>(
      [transcriber = run->transcriber, samples = run->samples]() -> TranscriptionOutcome {
        try {
          return {transcriber->transcribe(samples), {}};
        } catch (const std::exception& error) {
          return {std::nullopt, error.what()};
        }
      },
      [this, run](TranscriptionOutcome outcome) {
        // A cancelled run stops here without endRun(), so it changes neither the indicator nor
        // busy_.
        if (run->cancelled) return;
        if (!outcome.result) {
          veskLog("transcription failed: " + outcome.error);
          return endRun(run);
        }
        afterTranscription(run, std::move(*outcome.result));
      });
}

void DictationPipeline::afterTranscription(std::shared_ptr<Run> run, DictationResult result) {
  // The factor is audio length over processing time: 6 s transcribed in 0.5 s logs 12.0x. The tiny
  // floor keeps an elapsed time of zero from dividing by zero.
  veskLog(formatted("transcribed in %.0f ms (%.1fx real-time).", result.elapsedSeconds * 1000,
                    result.audioSeconds / std::max(result.elapsedSeconds, 0.000000001)));
  auto trimmed = trimmedWhitespace(result.text);
  if (trimmed.empty()) {
    veskLog("empty transcript — nothing to paste.");
    return endRun(run);
  }
  veskLog("transcript: \"" + trimmed + "\"");
  // Replacements run before clean-up, so the cleaner sees the corrected terms, and the result is
  // what gets stored as the raw text.
  auto first = replacementEngine_->apply(trimmed);
  logApplied(first);
  run->rawText = first.text;
  run->finalText = first.text;
  if (!cleaner_) return pasteAndRecord(run);

  indicator_.transition(IndicatorState::cleaning);
  // Cleaner, text and dictionary are copied for the worker, so a reload on the main thread during
  // clean-up does not change what it reads.
  async<TranscriptCleaner::Outcome>(
      [cleaner = *cleaner_, text = run->rawText, entries = dictionaryEntries_] { return cleaner.clean(text, entries); },
      [this, run](TranscriptCleaner::Outcome outcome) {
        if (run->cancelled) return;
        afterCleanup(run, std::move(outcome));
      });
}

void DictationPipeline::afterCleanup(std::shared_ptr<Run> run, TranscriptCleaner::Outcome outcome) {
  auto elapsed = milliseconds(std::chrono::duration_cast<platform::system::Duration>(outcome.elapsed));
  if (outcome.cleaned) {
    // The cleaner may have brought an alias back, so the replacements are applied to its output
    // again.
    auto second = replacementEngine_->apply(outcome.text);
    logApplied(second);
    run->finalText = second.text;
    veskLog(formatted("cleaned in %.0f ms: ", elapsed) + "\"" + run->finalText + "\"");
    // cleanedText stays empty when clean-up changed nothing, so the record then holds the raw text
    // alone.
    if (run->finalText != run->rawText) run->cleanedText = run->finalText;
  } else {
    // finalText still holds the raw text set in afterTranscription(), which is what gets pasted.
    veskLog(formatted("cleanup failed open (%s after %.0f ms) — pasting raw transcript.",
                      outcome.failure.value_or("unknown").c_str(), elapsed));
  }
  pasteAndRecord(run);
}

// Recording and the end of the run wait for the paste engine's callback. That callback does not
// pass through async(), so it checks alive itself. A store error is caught inside, so endRun() is
// still reached.
void DictationPipeline::pasteAndRecord(std::shared_ptr<Run> run) {
  pasteEngine_.paste(run->finalText, run->releaseInstant, [alive = alive_, run] {
    auto* self = *alive;
    if (self == nullptr || run->cancelled) return;
    if (self->store_) {
      try {
        // Rounds to the nearest millisecond: a hold of 1.2346 s is stored as 1235.
        auto durationMs = std::llround(std::chrono::duration<double>(run->hold).count() * 1000);
        auto id = self->store_->recordDictation(run->rawText, run->cleanedText, run->appContext,
                                                internetDateTime(run->pressDate), internetDateTime(run->releaseDate),
                                                durationMs);
        veskLog("dictation #" + std::to_string(id) + " stored.");
        if (self->onDictationStored) self->onDictationStored();
      } catch (const std::exception& error) {
        veskLog(std::string("WARNING: failed to store dictation (paste unaffected): ") + error.what());
      }
    }
    self->endRun(run);
  });
}

// The common exit for failed, empty and pasted runs. busy_ is cleared before the idle timer and
// the state refresh, so neither can still find the run active.
void DictationPipeline::endRun(const std::shared_ptr<Run>&) {
  indicator_.hide();
  busy_ = false;
  scheduleIdleTimer();
  refreshState();
}

// Only sets a flag: work already on a worker runs to its end, and its result is dropped at the
// continuation's next check.
void DictationPipeline::cancelDictationRun() {
  if (dictationTask_) dictationTask_->cancelled = true;
}

}  // namespace vesk
