#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/AppEnvironment.hpp"
#include "apps/Vesk/dictation/CaptureSession.hpp"
#include "apps/Vesk/dictation/DictationHistory.hpp"
#include "apps/Vesk/dictation/DictationRun.hpp"
#include "apps/Vesk/dictation/DictationSettings.hpp"
#include "apps/Vesk/dictation/IndicatorWindow.hpp"
#include "apps/Vesk/dictation/MicCapture.hpp"
#include "apps/Vesk/dictation/ModelDownloadProgress.hpp"
#include "apps/Vesk/dictation/PTTKey.hpp"
#include "apps/Vesk/dictation/PasteEngine.hpp"
#include "apps/Vesk/dictation/PipelineState.hpp"
#include "apps/Vesk/dictation/PushToTalkListener.hpp"
#include "apps/Vesk/dictation/ReplacementEngine.hpp"
#include "apps/Vesk/dictation/Transcriber.hpp"
#include "apps/Vesk/dictation/TranscriptCleaner.hpp"
#include "apps/Vesk/shared/StoreWorker.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/system/LifetimeGuard.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

// The coordinator of dictation. It brings the store, dictionary, microphone,
// recognizer and clean-up up in order, joins the stages — the push-to-talk listener,
// the capture session of each press and the dictation run of each release — parks
// the microphone when idle, applies the settings, and derives the state the menu and
// the indicator show. Main thread; the stages' blocking work runs on the loop's
// workers and comes back to the main thread, so key events, timers and menus act in
// between.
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
  // Called once the recognizer's models are downloaded and loaded.
  std::function<void()> onModelsReady;

  // For the status menu and the settings.
  void attemptTapInstall() { listener_.install(); }
  const PipelineState& state() const { return state_; }
  // The state in a line, with what is wrong and what to do on lines after it (the
  // store's problem, a log that is not being kept).
  std::string statusLabel() const;
  std::function<void(const PipelineState&)> onStateChange;
  const std::string& cleanupDescription() const { return cleanupDescription_; }
  bool dictationEnabled() const { return dictationEnabled_; }
  const PTTKey& pttKey() const { return settings_.pttKey; }
  const DictationSettings& settings() const { return settings_; }
  const std::shared_ptr<VeskStoreProtocol>& store() const { return history_.store(); }
  // The store the history is read from (DictationHistory::readableStore).
  const std::shared_ptr<VeskStoreProtocol>& readableStore() const { return history_.readableStore(); }
  // Where dictations go when the store cannot take them, and what is wrong with it.
  const DictationHistory& history() const { return history_; }
  // The latest dictations (DictationHistory::recent), read again from the store in the
  // background; their change is announced by onRecentDictationsChange.
  std::vector<DictationRecord> recentDictations(std::size_t limit) const { return history_.recent(limit); }
  void refreshRecentDictations() { history_.refreshRecent(); }
  std::function<void()> onRecentDictationsChange;
  // When the history's problem or its kept dictations change (the status line is
  // told through onStateChange as well).
  std::function<void()> onHistoryChange;
  // What the store did about its file (another file put at its path), once logged.
  std::function<void(const std::vector<std::string>&)> onStoreFileNotices;
  void setDictationEnabled(bool enabled);
  std::string inputDeviceDescription() const;
  void selectInputDevice(const std::optional<std::string>& uid);
  void setPTTKeycode(std::int64_t keycode);
  void reloadCleaner();
  // Reads the store's dictionary again on the dictionary's worker, through the reader
  // connection (which waits for no writer), and, once it has answered, takes it for the
  // replacement rules, the clean-up prompt and the recognizer's vocabulary. Nothing
  // without a store.
  void reloadDictionary();
  // What the store's dictionary holds, read on the dictionary's worker (through the reader
  // connection), without taking it. Without a store, none is read and `done` is not called.
  void readDictionary(std::function<void(platform::system::AsyncResult<std::vector<DictionaryEntry>>)> done);
  // A change of the dictionary and what the store holds after it.
  struct DictionaryChange {
    // Why the store refused the change; none when it took it.
    std::exception_ptr error;
    // The dictionary as read after the change; none when it could not be read.
    std::optional<std::vector<DictionaryEntry>> entries;
  };
  // Makes `change` on the store on the dictionary's worker, after the changes asked for
  // before it, then reads the dictionary; one the store took, the pipeline takes as
  // reloadDictionary does. `done` gets the outcome on the main thread. Without a store,
  // nothing is changed and `done` is not called.
  void changeDictionary(std::function<void(VeskStoreProtocol&)> change, std::function<void(DictionaryChange)> done);
  void setMicIdleMinutes(std::int64_t minutes);
  std::int64_t micIdleMinutes() const { return settings_.micIdleMinutes; }
  // What meeting processing reads for its replacement rules: the store's whole
  // dictionary at each call (empty when the read fails); unset without a store.
  const std::function<std::vector<DictionaryEntry>()>& replacementProvider() const { return replacementProvider_; }

  // Read by tests and the menu.
  bool modelsReady() const { return modelsReady_; }
  bool isBusy() const { return busy_; }
  // A paste waits for a window to take its text (the run has ended).
  bool isPasting() const { return pasteEngine_.isWaiting(); }
  bool isCapturing() const { return capture_.isCapturing(); }
  bool micParked() const { return micParked_; }
  bool hasEventTap() const { return listener_.hasEventTap(); }
  bool hasGlobalMonitor() const { return listener_.hasGlobalMonitor(); }
  bool hasRetryTimer() const { return listener_.hasRetryTimer(); }
  const std::vector<DictionaryEntry>& dictionaryEntries() const { return dictionaryEntries_; }
  const std::optional<TranscriptCleaner>& cleaner() const { return cleaner_; }
  MicCapture& mic() { return mic_; }
  IndicatorController& indicator() { return indicator_; }

 private:
  // Loads the dictionary of a store that has just opened and hands it to meetings.
  void adoptStore();
  // Reads the dictionary and takes it; `changed` when the user changed it (the recognizer
  // is given it in any case), not at the store's opening.
  void loadDictionary(bool changed);
  // Takes the dictionary read from the store; none (it could not be read, `whyNot`)
  // empties it, said in the log.
  void takeDictionary(std::optional<std::vector<DictionaryEntry>> entries, bool changed,
                      const std::string& whyNot = {});
  void setVocabularyInBackground();
  // Start-up, after the synchronous part of start(): each step hands on to the next.
  void loadRecognizer();
  // Shows the file a model download is fetching beside the loading state.
  void showLoadingDetail(std::string detail);
  // Says so in the status line and the log while the hub sends nothing.
  void showWaitingForTheHub();
  void stopDownloadWatch();
  void requestMicrophone(std::shared_ptr<Transcriber> transcriber);
  void warmMicrophone(std::shared_ptr<Transcriber> transcriber, bool granted);
  void finishStartup();
  // Says "ready — hold … and speak" once models, microphone and key watch are all
  // there (the key's may come later); whether it has been said.
  bool sayReady();
  // Whether the session has a microphone at all: a start without a desktop has none
  // to grant (and nothing can be dictated).
  bool hasMicrophone() const;
  // Logs the whole description; the status line shows `statusText` (by default the
  // description itself).
  void startupFailed(const std::string& description, std::optional<std::string> statusText = std::nullopt);
  // Builds the cleaner from the preferences on a worker, installs it, then runs `then`.
  void loadCleaner(std::function<void()> then);

  void pressed();
  void released();
  bool wakeMic();
  bool warmForPress();
  void abandonHeldCapture();
  void endRun();
  void scheduleIdleTimer();
  void idleTimerFired();
  void refreshState();
  void notifyStateChange();
  // The status line without the log's notice.
  std::string stateLabel() const;

  AppEnvironment env_;
  DictationSettings settings_;
  std::shared_ptr<Transcriber> transcriber_;
  std::optional<TranscriptCleaner> cleaner_;
  DictationHistory history_;
  std::vector<DictionaryEntry> dictionaryEntries_;
  std::shared_ptr<const ReplacementEngine> replacementEngine_;
  std::function<std::vector<DictionaryEntry>()> replacementProvider_;
  // The recognizer has been given the dictionary's terms.
  bool vocabularyGiven_ = false;
  MicCapture mic_;
  PasteEngine pasteEngine_;
  IndicatorController indicator_;
  PushToTalkListener listener_;
  CaptureSession capture_;
  std::unique_ptr<DictationRun> run_;
  bool busy_ = false;
  bool modelsReady_ = false;
  bool saidReady_ = false;
  // Why start-up failed, as the status line shows it.
  std::optional<std::string> startupFailure_;
  // The model download in progress, beside "Loading models…"; cancelled at teardown,
  // so that quitting stops a download at once instead of waiting for it.
  std::string loadingDetail_;
  std::shared_ptr<ModelDownloadProgress> downloadProgress_;
  std::shared_ptr<platform::system::Timer> downloadWatch_;  // asks downloadProgress_ every second
  platform::net::CancellationToken startupCancellation_;
  bool micParked_ = false;
  std::shared_ptr<platform::system::Timer> idleTimer_;
  bool dictationEnabled_ = true;
  std::string cleanupDescription_ = "Cleanup: off";
  PipelineState state_ = PipelineState::loadingModels();
  platform::system::LifetimeGuard guard_;
  // Last: what it answers after the rest has gone is dropped. The dictionary's reads and
  // changes, one after another.
  StoreWorker dictionaryWorker_;
};

}  // namespace vesk
