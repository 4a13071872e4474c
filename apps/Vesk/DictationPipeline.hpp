#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/AppEnvironment.hpp"
#include "apps/Vesk/IndicatorWindow.hpp"
#include "apps/Vesk/MicCapture.hpp"
#include "apps/Vesk/PTTKey.hpp"
#include "apps/Vesk/PasteEngine.hpp"
#include "apps/Vesk/PipelineState.hpp"
#include "apps/Vesk/ReplacementEngine.hpp"
#include "apps/Vesk/Transcriber.hpp"
#include "apps/Vesk/TranscriptCleaner.hpp"
#include "platform/app/KeyboardEvents.hpp"
#include "platform/system/Clock.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

// The controller at the centre of dictation: it brings the store, dictionary,
// microphone, recognizer and clean-up up in order, turns push-to-talk presses into
// captures and releases into dictation runs (transcribe, rewrite, clean, paste,
// record), parks the microphone when idle, and derives the state the menu shows.
// Main thread; its asynchronous work runs on the loop's workers and comes back to
// the main thread, so key events, timers and menus act in between.
class DictationPipeline {
 public:
  explicit DictationPipeline(AppEnvironment environment);
  ~DictationPipeline();
  DictationPipeline(const DictationPipeline&) = delete;
  DictationPipeline& operator=(const DictationPipeline&) = delete;

  // For the application delegate.
  void start();
  void teardown();
  std::function<void()> onDictationStored;

  // For the key tap.
  void handle(std::uint32_t type, std::int64_t keycode, std::uint64_t flags);
  void pressed();
  void released();
  void attemptTapInstall();
  void refreshState();

  // For the status menu and the settings.
  const PipelineState& state() const { return state_; }
  std::string statusLabel() const;
  std::function<void(const PipelineState&)> onStateChange;
  const std::string& cleanupDescription() const { return cleanupDescription_; }
  bool dictationEnabled() const { return dictationEnabled_; }
  const PTTKey& pttKey() const { return pttKey_; }
  const std::shared_ptr<VeskStoreProtocol>& store() const { return store_; }
  void setDictationEnabled(bool enabled);
  std::string inputDeviceDescription() const;
  void selectInputDevice(const std::optional<std::string>& uid);
  void setPTTKeycode(std::int64_t keycode);
  void reloadCleaner();
  void reloadDictionary();
  void setMicIdleMinutes(std::int64_t minutes);
  std::int64_t micIdleMinutes() const { return micIdleMinutes_; }
  // What meeting processing reads for its replacement rules: the store's whole
  // dictionary at each call (empty when the read fails); unset without a store.
  const std::function<std::vector<DictionaryEntry>()>& replacementProvider() const { return replacementProvider_; }

  // Read by tests and the menu.
  bool modelsReady() const { return modelsReady_; }
  bool isBusy() const { return busy_; }
  bool isCapturing() const { return capturing_; }
  bool micParked() const { return micParked_; }
  bool hasEventTap() const { return tap_ != nullptr; }
  bool hasGlobalMonitor() const { return globalMonitor_.has_value(); }
  bool hasRetryTimer() const;
  const std::vector<DictionaryEntry>& dictionaryEntries() const { return dictionaryEntries_; }
  const std::optional<TranscriptCleaner>& cleaner() const { return cleaner_; }
  MicCapture& mic() { return mic_; }
  IndicatorController& indicator() { return indicator_; }

 private:
  struct Press;
  struct Run;
  void openStore();
  void loadDictionary();
  void startupTask();
  void startupFailed(const std::string& description);
  void finishStartup();
  // Builds the cleaner from the preferences on a worker, installs it, then runs `then`.
  void loadCleaner(std::function<void()> then);
  void scheduleIdleTimer();
  void idleTimerFired();
  bool wakeMic();
  bool warmForPress();
  void abandonHeldCapture();
  void installGlobalMonitorFallback();
  void startRetryTimer();
  void stopRetryTimer();
  void notifyStateChange();
  void startDictationRun(std::shared_ptr<Run> run);
  void afterTranscription(std::shared_ptr<Run> run, DictationResult result);
  void afterCleanup(std::shared_ptr<Run> run, TranscriptCleaner::Outcome outcome);
  void pasteAndRecord(std::shared_ptr<Run> run);
  void endRun(const std::shared_ptr<Run>& run);
  void cancelDictationRun();
  // Runs `then` on the main thread once `work` has run on a worker, unless the
  // pipeline is gone by then.
  template <class T>
  void async(std::function<T()> work, std::function<void(T)> then);

  AppEnvironment env_;
  PTTKey pttKey_;
  std::unique_ptr<platform::app::EventTap> tap_;
  std::optional<platform::app::KeyboardEvents::MonitorToken> globalMonitor_;
  std::shared_ptr<Transcriber> transcriber_;
  std::optional<TranscriptCleaner> cleaner_;
  std::shared_ptr<VeskStoreProtocol> store_;
  std::vector<DictionaryEntry> dictionaryEntries_;
  std::shared_ptr<const ReplacementEngine> replacementEngine_;
  std::function<std::vector<DictionaryEntry>()> replacementProvider_;
  MicCapture mic_;
  PasteEngine pasteEngine_;
  IndicatorController indicator_;
  bool isDown_ = false;
  std::optional<platform::system::MonotonicInstant> pressedAt_;
  std::optional<platform::system::WallDate> pressedDate_;
  std::optional<std::string> pressedAppContext_;
  bool busy_ = false;
  bool capturing_ = false;
  std::shared_ptr<Run> dictationTask_;
  std::shared_ptr<platform::system::Timer> axRetryTimer_;
  bool modelsReady_ = false;
  std::optional<std::string> startupFailure_;
  std::int64_t micIdleMinutes_ = 0;
  bool micParked_ = false;
  std::shared_ptr<platform::system::Timer> idleTimer_;
  bool dictationEnabled_ = true;
  std::string cleanupDescription_ = "Cleanup: off";
  PipelineState state_ = PipelineState::loadingModels();
  // Lets continuations from workers and monitors see whether the pipeline still exists.
  std::shared_ptr<DictationPipeline*> alive_;
};

template <class T>
void DictationPipeline::async(std::function<T()> work, std::function<void(T)> then) {
  env_.loop.runAsync<T>(std::move(work), [alive = alive_, then = std::move(then)](T value) {
    if (*alive != nullptr) then(std::move(value));
  });
}

}  // namespace vesk
