#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/dictation/CaptureSession.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/dictation/ReplacementEngine.hpp"
#include "apps/Vesk/dictation/Transcriber.hpp"
#include "apps/Vesk/dictation/TranscriptCleaner.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class MainLoop;
}

namespace vesk {

class IndicatorController;
class PasteEngine;

// One dictation from captured audio to the stored row, in explicit steps:
// transcribe → replacement rules → clean-up → replacement rules → paste → record.
// Transcription and clean-up run on the loop's workers; every other step on the
// main thread. The dictation is handed to the store as its paste begins, while its
// text waits on the clipboard for the keys, so that whatever the paste does and however
// long it waits for a window, nothing said is lost; the run ends there, and the paste engine
// goes on waiting on its own. Owned by the pipeline; after its owner cancels or
// destroys it, no step runs any more.
class DictationRun {
 public:
  // What a run works with, fixed when it starts.
  struct Tools {
    platform::system::MainLoop& loop;
    std::shared_ptr<Transcriber> transcriber;
    std::shared_ptr<const ReplacementEngine> replacements;
    std::optional<TranscriptCleaner> cleaner;
    std::vector<DictionaryEntry> dictionary;  // the clean-up prompt's terms
    PasteEngine& pasteEngine;
    IndicatorController& indicator;
    // Hands the dictation to the store as its paste begins, or keeps it until the store
    // takes it; returns without waiting for the store.
    std::function<void(const PendingDictation&)> record;
    // At the end of every run that was not cancelled, whatever the outcome: as its
    // paste begins, or where nothing is pasted.
    std::function<void()> onFinished;
    // Once the paste's wait for a window is over; runs after the run itself may be gone.
    std::function<void()> onPasteSettled;
  };

  DictationRun(Tools tools, CapturedDictation capture);
  DictationRun(const DictationRun&) = delete;
  DictationRun& operator=(const DictationRun&) = delete;

  void start() { transcribe(); }
  // No step runs any more. At quit, a dictation caught in its clean-up is recorded as
  // transcribed, as when the clean-up fails open.
  void cancel();

 private:
  void transcribe();
  void afterTranscription(const DictationResult& result);
  void clean();
  void afterCleanup(const TranscriptCleaner::Outcome& outcome);
  // Rewrites `text` by the dictionary's replacement rules, logging each rule that applied.
  std::string applyReplacementRules(const std::string& text) const;
  void pasteAndRecord();
  void record();
  void finish();

  Tools tools_;
  CapturedDictation capture_;
  std::string rawText_;
  std::string finalText_;
  std::optional<std::string> cleanedText_;
  bool recorded_ = false;
  bool cancelled_ = false;
  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
