/*
 * Carries one captured dictation from audio to stored text as a chain of main-thread steps, each
 * calling the next. The two blocking steps, transcription and clean-up, work on copies in a worker
 * and come back through a guarded callback that first checks `cancelled_`. `rawText_` is the
 * fallback throughout: it is pasted when clean-up is off or fails, and recorded when the run is
 * cancelled midway. A failed or blank transcription goes straight to `finish()`, with nothing
 * pasted or recorded.
 */
#include "apps/Vesk/dictation/DictationRun.hpp"

#include <algorithm>
#include <cmath>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/IndicatorWindow.hpp"
#include "apps/Vesk/dictation/PasteEngine.hpp"
#include "apps/Vesk/shared/DateFormatting.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

using platform::system::AsyncResult;

DictationRun::DictationRun(Tools tools, CapturedDictation capture)
    : tools_(std::move(tools)), capture_(std::move(capture)) {}

void DictationRun::transcribe() {
  // The samples are moved out of `capture_`, so a run can transcribe only once. The worker's
  // closure owns all it uses; `this` appears only in the guarded callback.
  tools_.loop.runAsync<DictationResult>(
      [transcriber = tools_.transcriber, samples = std::move(capture_.samples)] {
        return transcriber->transcribe(samples);
      },
      guard_.guard([this](AsyncResult<DictationResult> result) {
        // A cancelled run may still exist, so the lifetime guard alone would let this result
        // through.
        if (cancelled_) return;
        if (!result) {
          veskLog("transcription failed: " + result.error().message());
          return finish();
        }
        afterTranscription(*result);
      }));
}

void DictationRun::afterTranscription(const DictationResult& result) {
  // For example, 2 s of audio done in 0.5 s logs 500 ms and 4.0x. The tiny floor avoids dividing
  // by zero.
  veskLog(formatted("transcribed in %.0f ms (%.1fx real-time).", result.elapsedSeconds * 1000,
                    result.audioSeconds / std::max(result.elapsedSeconds, 0.000000001)));
  auto trimmed = trimmedWhitespace(result.text);
  if (trimmed.empty()) {
    veskLog("empty transcript — nothing to paste.");
    return finish();
  }
  veskLog("transcript: \"" + trimmed + "\"");
  rawText_ = applyReplacementRules(trimmed);
  finalText_ = rawText_;
  if (!tools_.cleaner) return pasteAndRecord();
  clean();
}

void DictationRun::clean() {
  tools_.indicator.transition(IndicatorState::cleaning);
  tools_.loop.runAsync<TranscriptCleaner::Outcome>(
      [cleaner = *tools_.cleaner, text = rawText_, entries = tools_.dictionary] {
        return cleaner.clean(text, entries);
      },
      guard_.guard([this](AsyncResult<TranscriptCleaner::Outcome> outcome) {
        if (cancelled_) return;
        // Clean-up fails open inside clean(); an error escaping it is one more way to fail open.
        afterCleanup(outcome ? *outcome : TranscriptCleaner::Outcome{rawText_, false, {}, outcome.error().message()});
      }));
}

void DictationRun::afterCleanup(const TranscriptCleaner::Outcome& outcome) {
  auto elapsed = std::chrono::duration<double, std::milli>(outcome.elapsed).count();
  if (outcome.cleaned) {
    // The rules run a second time because clean-up returns new text, which may bring back an alias
    // they had replaced.
    finalText_ = applyReplacementRules(outcome.text);
    veskLog(formatted("cleaned in %.0f ms: ", elapsed) + "\"" + finalText_ + "\"");
    // Left unset when clean-up changed nothing, so the record carries a cleaned text only where it
    // differs from the raw one.
    if (finalText_ != rawText_) cleanedText_ = finalText_;
  } else {
    veskLog(formatted("cleanup failed open (%s after %.0f ms) — pasting raw transcript.",
                      outcome.failure.value_or("unknown").c_str(), elapsed));
  }
  pasteAndRecord();
}

std::string DictationRun::applyReplacementRules(const std::string& text) const {
  auto result = tools_.replacements->apply(text);
  for (const auto& [alias, term] : result.applied) veskLog("dictionary: " + alias + " -> " + term);
  return result.text;
}

void DictationRun::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  // Empty `rawText_` means transcription has not delivered yet, so there is nothing to keep;
  // `recorded_` prevents a second row once the paste has begun.
  if (!rawText_.empty() && !recorded_) {
    veskLog("quitting during the clean-up: the dictation is recorded as transcribed.");
    record();
  }
}

void DictationRun::pasteAndRecord() {
  // The paste's keys go out a tenth of a second after its text is on the clipboard: the
  // dictation is handed to the store meanwhile, before any window can take it or the
  // paste waits for one, and the store's answer comes in later, whenever it takes.
  tools_.pasteEngine.paste(finalText_, capture_.releaseInstant, tools_.onPasteSettled);
  record();
  finish();
}

void DictationRun::record() {
  recorded_ = true;
  // Rounded to the nearest millisecond: a hold of 1.2346 s is recorded as 1235.
  const auto durationMs = std::llround(std::chrono::duration<double>(capture_.hold).count() * 1000);
  tools_.record({rawText_, cleanedText_, capture_.appContext, internetDateTime(capture_.pressDate),
                 internetDateTime(capture_.releaseDate), durationMs});
}

void DictationRun::finish() {
  if (tools_.onFinished) tools_.onFinished();
}

}  // namespace vesk
