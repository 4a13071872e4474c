#include <atomic>
#include <future>

#include "Corvane/ASR/Parakeet/ParakeetModelNames.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "tests/support/Patience.hpp"

using namespace std::chrono_literals;
using platform::app::Pasteboard;
using vesk::PipelineState;
using vesk::testing::PipelineTest;
namespace keyevent = platform::app::keyevent;

TEST_F(PipelineTest, StartsInOrderAndReportsReady) {
  store->dictionary = {{1, "Zorbanet", {"zorb"}, true}, {2, "Off", {"of"}, false}};
  startPipeline();
  // The dictionary is read on its worker once the store has opened, beside the rest of the start.
  ASSERT_TRUE(loop.runUntil([&] { return log.anyContains("dictionary: 1 enabled term(s) loaded."); }));
  auto lines = log.lines();
  auto indexOf = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_GE(indexOf("store open at "), 0);
  EXPECT_TRUE(log.anyContains("vesk.sqlite (0 dictation(s) on record)."));
  // The store opens and its dictionary is read on workers, beside the rest of the start.
  EXPECT_LT(indexOf("store open at "), indexOf("dictionary: 1 enabled term(s) loaded."));
  EXPECT_GE(indexOf("microphone permission: granted."), 0);
  EXPECT_LT(indexOf("event tap live."), indexOf("loading Parakeet TDT v3"));
  EXPECT_LT(indexOf("models loaded & resident in "), indexOf("mic engine warm in "));
  EXPECT_TRUE(log.anyContains("(Built-in Microphone — 16000 Hz, 1 ch -> 16000 Hz mono); it stays running"));
  EXPECT_TRUE(log.contains("cleanup: disabled (cleanupEnabled=false) — raw transcripts will paste."));
  EXPECT_LT(indexOf("mic engine warm in "), indexOf("ready — hold right Super and speak"));
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
  EXPECT_EQ(pipeline->cleanupDescription(), "Cleanup: off");
  EXPECT_EQ(states.back(), PipelineState::ready());
  ASSERT_TRUE(pipeline->replacementProvider());
  EXPECT_EQ(pipeline->replacementProvider()().size(), 2u);
  // The vocabulary is built with the whole dictionary, without waiting for it.
  ASSERT_TRUE(loop.runUntil([&] {
    std::lock_guard lock(transcriber->mutex);
    return transcriber->vocabularyCalls.size() == 1;
  }));
  EXPECT_EQ(transcriber->vocabularyCalls[0].size(), 2u);
}

TEST_F(PipelineTest, FailuresAtStartKeepTheAppRunning) {
  storeOpens = false;
  loadError = "model file missing";
  startPipeline();
  EXPECT_TRUE(log.anyContains(
      "vesk.sqlite cannot be used — history is not being saved: the history database cannot be used (unable to open "
      "database file). Vesk keeps your dictations and tries the store again at the next dictation"));
  EXPECT_TRUE(log.contains("startup failed: model file missing"));
  EXPECT_EQ(pipeline->statusLabel(), "Startup failed: model file missing");
  EXPECT_FALSE(pipeline->store());
  EXPECT_FALSE(pipeline->replacementProvider());
  // Nothing is loading any more: a press is told why nothing happens and what to do.
  press();
  EXPECT_TRUE(
      log.contains("start-up failed, so dictation is off (see \"startup failed\" above) — press ignored. Quit and "
                   "start Vesk again once that is mended."));
  EXPECT_FALSE(log.anyContains("not ready yet (models still loading)"));
  release();
  EXPECT_FALSE(log.anyContains("held "));
}

TEST_F(PipelineTest, ModelsInAFormatThisBuildCannotRunShowTheShortFormWithTheWholeTextInTheLog) {
  const auto refusal = corvane::DownloadError::unsupportedModelFormat("Tindrel/models", "https://hub.test",
                                                                      "Encoder.mlmodelc/coremldata.bin");
  loadWork = [&](const corvane::ProgressHandler&) { throw refusal; };
  startPipeline();
  EXPECT_TRUE(log.contains(std::string("startup failed: ") + refusal.what()));
  EXPECT_EQ(pipeline->statusLabel(),
            "Startup failed: models in a format this Linux build cannot run (details in the log)");
  EXPECT_EQ(pipeline->state().kind(), PipelineState::Kind::failed);
}

TEST_F(PipelineTest, AModelDownloadShowsItsProgressBesideTheLoadingStateAndInTheLog) {
  std::promise<void> secondReport, secondReported, finish;
  auto second = secondReport.get_future().share();
  auto reported = secondReported.get_future();
  auto finished = finish.get_future().share();
  loadWork = [&](const corvane::ProgressHandler& onProgress) {
    const auto report = [&](std::int64_t fileBytes, std::int64_t downloadBytes) {
      corvane::FileTransfer transfer{"Encoder.mlmodelc/weight.bin", fileBytes, 600'000'000};
      transfer.downloadBytesWritten = downloadBytes;
      transfer.downloadTotalBytes = 640'000'000;
      onProgress({0.1, corvane::DownloadPhase::downloading(0, 4), transfer});
    };
    report(1'000'000, 1'000'000);
    second.wait();
    report(300'000'000, 301'000'000);
    secondReported.set_value();
    finished.wait();
  };
  pipeline = std::make_unique<vesk::DictationPipeline>(environment());
  std::vector<std::string> labels;
  pipeline->onStateChange = [&](const PipelineState&) { labels.push_back(pipeline->statusLabel()); };
  pipeline->start();
  ASSERT_TRUE(loop.runUntil([&] { return pipeline->statusLabel() == "Loading models… Parakeet TDT v3: 1 of 640 MB"; }));
  EXPECT_EQ(labels.back(), pipeline->statusLabel());  // the status line was told

  // A minute later the download has moved on: the line and the log say how far and how long it still takes.
  // (The report comes before the loop looks for a silence: a minute without one would
  // be a wait, after which no rate is promised until the bytes have been watched.)
  clock.advance(60s);
  secondReport.set_value();
  ASSERT_EQ(reported.wait_for(vesk::testing::patience), std::future_status::ready);
  ASSERT_TRUE(loop.runUntil(
      [&] { return pipeline->statusLabel() == "Loading models… Parakeet TDT v3: 301 of 640 MB, 2 min left"; }));
  EXPECT_TRUE(
      log.contains("downloading Parakeet TDT v3: 301.0 of 640.0 MB at 5.0 MB/s, about 2 min left; now "
                   "Encoder.mlmodelc/weight.bin: 300.0 of 600.0 MB"));

  finish.set_value();
  ASSERT_TRUE(loop.runUntil([&] { return pipeline->modelsReady(); }));
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
}

TEST_F(PipelineTest, AHubThatSendsNothingIsShownAsWaitingInTheStatusLineAndTheLog) {
  vesk::testing::OwnHome ownHome(dir.path() / "home");
  // The recognizer's first file: the hub sends its head, then nothing.
  vesk::testing::LocalHub hub;
  const std::string repository = corvane::Repo(corvane::Repo::Case::parakeetV3).remotePath();
  const std::string first = corvane::ModelNames::ASR::preprocessorFile + "/coremldata.bin";
  hub.addFile(repository, first, R"({"formatVersion": 1})");
  hub.script(repository, first, {vesk::testing::LocalHub::Action::stallAfter(0)});
  setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
  pipeline = std::make_unique<vesk::DictationPipeline>(programEnvironment());
  pipeline->start();
  ASSERT_TRUE(loop.runUntil([&] { return !hub.requestsFor("/resolve/main/" + first).empty(); }));

  // Forty seconds without a byte, on the pipeline's clock: the transfer itself is given a minute.
  loop.advance(40s);
  EXPECT_EQ(pipeline->statusLabel(), "Loading models… waiting for the hub: no data for 40 s");
  for (const char* seconds : {"10", "20", "30", "40"})
    EXPECT_TRUE(
        log.contains(std::string("downloading Parakeet TDT v3: waiting for the hub: no data for ") + seconds + " s"));
  EXPECT_EQ(pipeline->state(), PipelineState::loadingModels());
  pipeline.reset();  // stops the transfer before the hub goes
}

// A stalled hub that cannot resume: each attempt at the recognizer's first file gets
// the head and the same first kilobyte, then nothing, until the transfer gives up and
// asks again. What comes again is nothing new: the status line and the log go on
// saying how long the hub has sent nothing, and no line tells of progress, a rate or
// a time left.
TEST_F(PipelineTest, AFileAskedForAgainThatBringsBackTheSameBytesKeepsTheStatusAndTheLogWaiting) {
  vesk::testing::OwnHome ownHome(dir.path() / "home");
  vesk::testing::LocalHub hub;
  const std::string repository = corvane::Repo(corvane::Repo::Case::parakeetV3).remotePath();
  const std::string first = corvane::ModelNames::ASR::preprocessorFile + "/coremldata.bin";
  hub.addFile(repository, first, std::string(4'000, 'x'), "");  // no validator: each attempt starts from byte 0
  hub.script(repository, first, std::vector(4, vesk::testing::LocalHub::Action::stallAfter(1'000)));
  // A transfer gives up after half a second without data, not a minute.
  corvane::HubLimits limits;
  limits.transferNoDataTimeout = 0.5;
  corvane::HFClient::setLimits(limits);
  struct DefaultLimits {
    ~DefaultLimits() { corvane::HFClient::setLimits(corvane::HubLimits::default_()); }
  } restore;
  setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
  pipeline = std::make_unique<vesk::DictationPipeline>(programEnvironment());
  pipeline->start();
  ASSERT_TRUE(loop.runUntil([&] { return pipeline->statusLabel() == "Loading models… Parakeet TDT v3: 1 of 4 kB"; }))
      << pipeline->statusLabel();

  loop.advance(12s);
  EXPECT_EQ(pipeline->statusLabel(), "Loading models… waiting for the hub: no data for 12 s");
  // The second attempt brought its kilobyte again and gave up too.
  ASSERT_TRUE(loop.runUntil(
      [&] { return vesk::testing::countLinesStartingWith("DownloadUtils", "Download attempt 2 for " + first) == 1; }));
  EXPECT_EQ(pipeline->statusLabel(), "Loading models… waiting for the hub: no data for 12 s");
  loop.advance(10s);
  EXPECT_EQ(pipeline->statusLabel(), "Loading models… waiting for the hub: no data for 22 s");
  std::vector<std::string> told;
  for (const auto& line : log.lines())
    if (line.starts_with("downloading Parakeet TDT v3: ")) told.push_back(line);
  EXPECT_EQ(told, (std::vector<std::string>{"downloading Parakeet TDT v3: waiting for the hub: no data for 10 s",
                                            "downloading Parakeet TDT v3: waiting for the hub: no data for 20 s"}));
  pipeline.reset();  // stops the transfer before the hub goes
}

TEST_F(PipelineTest, TeardownStopsAModelLoadInProgressAtOnce) {
  std::atomic<bool> loading{false}, ended{false};
  loadWork = [&](const corvane::ProgressHandler&) {
    loading = true;
    // A transfer that would hang for a minute; it observes the loading thread's token.
    try {
      platform::net::CancellationToken::current().sleepFor(60s);
    } catch (...) {
      ended = true;
      throw;
    }
  };
  pipeline = std::make_unique<vesk::DictationPipeline>(environment());
  pipeline->start();
  ASSERT_TRUE(loop.runUntil([&] { return loading.load(); }));
  pipeline->teardown();
  // Only the cancel ends the transfer with an error: left alone it ends quietly a minute on.
  ASSERT_TRUE(loop.runUntil([&] { return ended.load(); }));
  loop.runPending();
  EXPECT_FALSE(log.anyContains("startup failed"));  // quitting is no failure
}

TEST_F(PipelineTest, StatePrecedence) {
  keyboard.trusted = false;
  store->failDictionary = true;
  startPipeline();
  // Read on its worker once the store has opened.
  EXPECT_TRUE(
      loop.runUntil([&] { return log.contains("WARNING: could not read the dictionary: dictionary unreadable"); }));
  EXPECT_EQ(pipeline->state(), PipelineState::needsAccessibility());  // no tap outranks ready
  EXPECT_EQ(keyboard.promptCount, 1);
  EXPECT_TRUE(pipeline->hasRetryTimer());
  // Granted while running: within 5 s the tap goes live.
  keyboard.trusted = true;
  loop.advance(5s);
  EXPECT_TRUE(log.contains("event tap live."));
  EXPECT_FALSE(pipeline->hasRetryTimer());
  EXPECT_EQ(pipeline->state(), PipelineState::ready());

  press();
  EXPECT_EQ(pipeline->state(), PipelineState::listening());
  pipeline->setDictationEnabled(false);  // abandons the held capture
  EXPECT_EQ(pipeline->state(), PipelineState::dictationDisabled());
  EXPECT_FALSE(pipeline->isCapturing());
  EXPECT_TRUE(log.contains("dictation disabled."));
  release();
  EXPECT_FALSE(log.anyContains("held "));
  pipeline->setDictationEnabled(true);
  EXPECT_EQ(pipeline->state(), PipelineState::ready());
}

TEST_F(PipelineTest, TapRefusedButTrustedFallsBackToTheGlobalMonitor) {
  keyboard.tapCreationAllowed = false;
  startPipeline();
  EXPECT_TRUE(log.anyContains("the key tap could not be made: the X display gives Vesk no raw key events"));
  EXPECT_TRUE(log.contains("global monitor live (fallback hotkey path)."));
  EXPECT_EQ(pipeline->state(), PipelineState::needsAccessibility());
  dictate();
  finishRun();
  EXPECT_EQ(store->recorded.size(), 1u);
  pipeline->teardown();
  EXPECT_TRUE(log.contains("mic stopped, key monitor removed. bye."));
}

// Where the key cannot be watched, the log says why in this desktop's words, once and not
// at every retry, and so does the status line; nothing says Vesk is ready to dictate
// until the key is watched, and then it does.
TEST_F(PipelineTest, AKeyThatCannotBeWatchedIsSaidOnceInTheDesktopsWordsAndReadyOnlyOnceItIsWatched) {
  struct Case {
    std::string line;
    std::string status;
    bool* allowed;
  };
  for (const auto& [line, status, allowed] : {
           Case{"the X display is not reachable (yet): Vesk neither sees the\npush-to-talk key nor pastes.",
                "right Super not watched — the X display is not reachable", &keyboard.trusted},
           Case{"the key tap could not be made: the X display gives Vesk no raw key events (its XInput 2 extension "
                "is missing or refused them) — trying the fallback key monitor.",
                "right Super not watched — the X display lacks XInput 2", &keyboard.tapCreationAllowed},
           Case{"the key tap could not be attached to the main loop: the connection to the X display cannot be "
                "watched for key events. Vesk tries again every 5 s, and says so once the key is watched.",
                "right Super not watched — X input cannot be read", &keyboard.tapAttachAllowed},
       }) {
    SCOPED_TRACE(status);
    log.clear();
    keyboard.monitorAllowed = false;
    *allowed = false;
    startPipeline();
    EXPECT_TRUE(log.anyContains(line));
    EXPECT_TRUE(log.anyContains("models and microphone ready, but right Super cannot be watched ("));
    EXPECT_FALSE(log.anyContains("ready — hold"));
    for (const char* otherPlatforms : {"Accessibility", "NSEvent", "event tap creation"})
      EXPECT_FALSE(log.anyContains(otherPlatforms)) << otherPlatforms;
    EXPECT_EQ(pipeline->state(), PipelineState::needsAccessibility());
    EXPECT_EQ(pipeline->statusLabel(), status);
    const auto said = log.lines().size();
    loop.advance(30s);
    EXPECT_EQ(log.lines().size(), said) << log.lines().back();

    *allowed = true;
    loop.advance(5s);
    EXPECT_TRUE(log.contains("event tap live."));
    EXPECT_EQ(log.lines().back(), "ready — hold right Super and speak");
    EXPECT_EQ(pipeline->state(), PipelineState::ready());
    pipeline.reset();
  }
}

// A paste whose window never takes the text: the dictation is stored before the paste
// begins, the status says what Vesk waits for, and the key dictates again at once. The
// next dictation's paste gives the clipboard back first, and puts back the user's after
// it; both are stored, in order. A quit while a paste waits gives the clipboard back,
// and stores nothing twice.
TEST_F(PipelineTest, APasteThatWaitsForItsWindowHoldsNeitherTheDictationNorTheKeyNorTheClipboard) {
  keyboard.pasteTarget = nullptr;
  pasteboard.setString("what was on the clipboard");
  transcriber->text = "first words";
  startPipeline();
  dictate();
  ASSERT_TRUE(loop.runUntil([&] { return !pipeline->isBusy() && pipeline->history().handedOver() == 0; }));
  ASSERT_EQ(store->recorded.size(), 1u);
  EXPECT_EQ(store->recorded[0].rawText, "first words");
  EXPECT_TRUE(pipeline->isPasting());
  EXPECT_EQ(pipeline->state(), PipelineState::pasting());
  EXPECT_EQ(pipeline->statusLabel(), "Pasting — waiting for a window to take the text");
  EXPECT_FALSE(pipeline->indicator().isPolling());

  loop.advance(1s);
  transcriber->text = "second words";
  keyboard.pasteTarget = &pasteboard;  // the user has moved to a field that pastes
  press();
  EXPECT_EQ(pipeline->state(), PipelineState::listening());
  speak(24000);
  loop.advance(1500ms);
  release();
  // The first paste still waits: the clock stands still while the second is transcribed.
  ASSERT_TRUE(loop.runUntil([&] { return !pipeline->isBusy(); }));
  finishRun();
  EXPECT_FALSE(log.anyContains("press ignored"));
  EXPECT_TRUE(log.contains(
      "not pasted: the next dictation came before any window took the text; the dictation still goes into the "
      "history, to be copied from Recent Dictations."));
  EXPECT_TRUE(log.anyContains("pasted. release -> paste-complete: "));
  ASSERT_EQ(store->recorded.size(), 2u);
  EXPECT_EQ(store->recorded[1].rawText, "second words");
  EXPECT_EQ(pasteboard.string(), "what was on the clipboard");
  EXPECT_EQ(pipeline->state(), PipelineState::ready());

  keyboard.pasteTarget = nullptr;
  transcriber->text = "third words";
  dictate();
  ASSERT_TRUE(loop.runUntil([&] { return !pipeline->isBusy(); }));
  loop.advance(2s);
  pipeline->teardown();
  EXPECT_TRUE(log.contains(
      "not pasted: Vesk quit before any window took the text; the dictation still goes into the history, to be "
      "copied from Recent Dictations."));
  EXPECT_EQ(pasteboard.string(), "what was on the clipboard");
  ASSERT_EQ(store->recorded.size(), 3u);
  EXPECT_EQ(store->recorded[2].rawText, "third words");
  EXPECT_EQ(log.lines().back(), "mic stopped, event tap torn down. bye.");
}

// A quit while the clean-up server is awaited: the transcript is stored as it stands.
TEST_F(PipelineTest, AQuitDuringTheCleanUpStoresTheTranscript) {
  vesk::testing::ChatServer server;
  server.holdCompletions = true;
  prefs.set("cleanupEnabled", true);
  prefs.set("cleanupURL", server.baseURL());
  prefs.set("cleanupModel", "m");
  transcriber->text = "plain words";
  startPipeline();
  dictate();
  ASSERT_TRUE(loop.runUntil([&] { return server.completionRequests == 1; }));
  pipeline->teardown();
  EXPECT_TRUE(log.contains("quitting during the clean-up: the dictation is recorded as transcribed."));
  ASSERT_EQ(store->recorded.size(), 1u);
  EXPECT_EQ(store->recorded[0].rawText, "plain words");
  EXPECT_EQ(store->recorded[0].cleanedText, std::nullopt);
}

// A start without a desktop has said so once (the backend's "running headless" line):
// the pipeline neither says the display is unreachable "(yet)" nor retries the tap;
// with nothing to dictate, it says nothing of pasting, and stops no microphone or tap
// it never had.
TEST_F(PipelineTest, AStartWithoutADesktopNeverTriesTheKeyTap) {
  backend->refuseMachineAccess();
  startPipeline();
  EXPECT_TRUE(
      log.contains("ready without a microphone: the store is open and the models are loaded, but nothing can "
                   "be dictated in this session."));
  EXPECT_FALSE(log.anyContains("not reachable"));
  EXPECT_FALSE(log.anyContains("retried"));
  EXPECT_FALSE(log.anyContains("cleanup:"));
  EXPECT_FALSE(pipeline->hasRetryTimer());
  EXPECT_EQ(keyboard.promptCount, 0);
  pipeline->teardown();
  EXPECT_EQ(log.lines().back(), "no microphone or key tap to stop. bye.");
}

TEST_F(PipelineTest, KeyHandling) {
  startPipeline();
  keyboard.feed(keyevent::flagsChanged, 55, keyevent::maskCommand);  // left Command
  keyboard.feed(keyevent::flagsChanged, 55, 0);
  EXPECT_FALSE(pipeline->isCapturing());

  press();
  keyboard.feed(keyevent::flagsChanged, 54, keyevent::maskCommand | keyevent::maskAlternate);  // same direction
  EXPECT_TRUE(log.contains("listening… (release right Super to transcribe & paste)"));
  keyboard.feed(keyevent::flagsChanged, 55, keyevent::maskCommand);  // left Command goes down too
  keyboard.feed(keyevent::flagsChanged, 54, keyevent::maskCommand);  // right released, Command bit still set
  EXPECT_TRUE(pipeline->isCapturing());
  loop.advance(100ms);
  keyboard.feed(keyevent::flagsChanged, 54, 0);
  EXPECT_FALSE(pipeline->isCapturing());
  EXPECT_TRUE(log.contains("tap ignored (100 ms < 300 ms threshold) — audio discarded."));

  keyboard.disableTap(keyevent::tapDisabledByTimeout);
  EXPECT_TRUE(log.contains("event tap was disabled by the system (timeout) — re-enabled."));
  pipeline->setDictationEnabled(false);
  log.clear();
  keyboard.disableTap(keyevent::tapDisabledByUserInput);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PipelineTest, PushToTalkKeySetting) {
  prefs.set("pttKeycode", 12345);
  startPipeline();
  EXPECT_EQ(pipeline->pttKey().symbol, "right Super");
  auto before = states.size();
  pipeline->setPTTKeycode(12345);
  EXPECT_EQ(prefs.integer("pttKeycode"), 54);
  EXPECT_EQ(states.size(), before);
  pipeline->setPTTKeycode(61);
  EXPECT_TRUE(log.contains("push-to-talk key changed to right Alt."));
  EXPECT_EQ(states.size(), before + 1);  // the unchanged state once more
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Alt");
  keyboard.feed(keyevent::flagsChanged, 61, keyevent::maskAlternate);
  EXPECT_TRUE(pipeline->isCapturing());
}

TEST_F(PipelineTest, ReleaseGates) {
  startPipeline();
  struct Case {
    std::chrono::milliseconds hold;
    std::size_t samples;
    float amplitude;
    std::string line;
    bool transcribed;
  };
  std::vector<Case> cases{
      {250ms, 8000, 0.3f, "tap ignored (250 ms < 300 ms threshold) — audio discarded.", false},
      {400ms, 4000, 0.3f, "capture produced almost no audio — not transcribing.", false},
      {400ms, 4800, 0.3f, "held 400 ms — captured 0.30 s of audio (4800 samples).", true},
      {1s, 16000, 0.00001f, "captured audio is pure silence but the sound server is", false},
      {1s, 16000, 0.0000101f, "held 1000 ms — captured 1.00 s of audio (16000 samples).", true},
  };
  for (const auto& c : cases) {
    log.clear();
    int callsBefore = transcriber->calls;
    dictate(c.hold, c.samples, c.amplitude);
    finishRun();
    EXPECT_TRUE(log.anyContains(c.line)) << c.line;
    EXPECT_EQ(transcriber->calls > callsBefore, c.transcribed) << c.line;
    EXPECT_FALSE(pipeline->indicator().isPolling());
  }
}

TEST_F(PipelineTest, SilenceWithoutPermissionIsNotRestarted) {
  startPipeline();
  audio.permission = platform::audio::capture::MicrophonePermission::denied;
  dictate(1s, 16000, 0.0f);
  EXPECT_TRUE(log.anyContains("captured audio is pure silence (peak amplitude ~0) — not\ntranscribing."));
  EXPECT_TRUE(pipeline->mic().isWarm());
}

TEST_F(PipelineTest, OneDictationEndToEnd) {
  vesk::testing::ChatServer server;
  server.completionBody = vesk::testing::ChatServer::completion("Zorbanet is great, zorb!");
  prefs.set("cleanupEnabled", true);
  prefs.set("cleanupURL", server.baseURL());
  secrets.setSecret("cleanupAPIKey", "sk-test");
  store->dictionary = {{1, "Zorbanet", {"zorb"}, true}};
  pasteboard.setString("what was on the clipboard");
  transcriber->text = "  zorb is great\n";
  int stored = 0;
  startPipeline();
  pipeline->onDictationStored = [&] { ++stored; };
  EXPECT_EQ(pipeline->cleanupDescription(), "Cleanup: qwen3-4b @ " + server.baseURL());

  press();
  EXPECT_TRUE(pipeline->indicator().isPolling());
  speak(32000);
  loop.advance(2000ms);
  release();
  EXPECT_EQ(pipeline->state(), PipelineState::transcribing());
  finishRun();

  EXPECT_EQ(transcriber->lastSampleCount, 32000u);
  EXPECT_TRUE(log.contains("transcript: \"zorb is great\""));
  EXPECT_TRUE(log.contains("dictionary: zorb -> Zorbanet"));
  EXPECT_TRUE(log.anyContains("cleaned in "));
  EXPECT_TRUE(log.anyContains(": \"Zorbanet is great, Zorbanet!\""));
  EXPECT_NE(server.lastBody.find("User dictionary — these exact spellings are authoritative: Zorbanet."),
            std::string::npos);
  EXPECT_EQ(server.lastAuthorization, "Bearer sk-test");

  ASSERT_EQ(keyboard.posted.size(), 4u);
  EXPECT_EQ(keyboard.posted[1].keycode, 9);
  EXPECT_EQ(pasteboard.string(), "what was on the clipboard");
  EXPECT_TRUE(log.contains("previous clipboard restored (1 item(s))."));

  ASSERT_EQ(store->recorded.size(), 1u);
  const auto& row = store->recorded[0];
  EXPECT_EQ(row.rawText, "Zorbanet is great");
  EXPECT_EQ(row.cleanedText, "Zorbanet is great, Zorbanet!");
  EXPECT_EQ(row.appContext, "com.example.editor");
  EXPECT_EQ(row.startedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(row.endedAt, "2026-01-01T00:00:02Z");
  EXPECT_EQ(row.durationMs, 2000);
  EXPECT_TRUE(log.contains("dictation #1 stored."));
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(pipeline->state(), PipelineState::ready());
  EXPECT_EQ(pipeline->indicator().panel()->alpha, 0.0);  // fading out
}

TEST_F(PipelineTest, CleanupFailingOpenPastesAndStoresTheRawText) {
  vesk::testing::ChatServer server;
  server.holdCompletions = true;  // only the budget ends the wait
  prefs.set("cleanupEnabled", true);
  prefs.set("cleanupURL", server.baseURL());
  prefs.set("cleanupModel", "m");
  prefs.set("cleanupTimeoutMs", 200);
  transcriber->text = "plain words";
  startPipeline();
  dictate();
  // A press while the run waits for clean-up is refused, and its release does nothing.
  ASSERT_TRUE(loop.runUntil([&] { return server.completionRequests == 1; }));
  press();
  EXPECT_TRUE(log.contains("still processing the previous dictation — press ignored."));
  release();
  finishRun();
  EXPECT_TRUE(log.anyContains("cleanup failed open (timed out after 0.2 seconds after "));
  ASSERT_EQ(store->recorded.size(), 1u);
  EXPECT_EQ(store->recorded[0].rawText, "plain words");
  EXPECT_EQ(store->recorded[0].cleanedText, std::nullopt);
}

TEST_F(PipelineTest, RunEndingsWithoutPaste) {
  startPipeline();
  transcriber->text = " \n ";
  dictate();
  finishRun();
  EXPECT_TRUE(log.contains("empty transcript — nothing to paste."));
  transcriber->text = "x";
  transcriber->error = "decoder exploded";
  dictate();
  finishRun();
  EXPECT_TRUE(log.contains("transcription failed: decoder exploded"));
  EXPECT_TRUE(keyboard.posted.empty());
  EXPECT_TRUE(store->recorded.empty());
  EXPECT_EQ(pipeline->state(), PipelineState::ready());

  transcriber->error.clear();
  store->failRecord = true;
  dictate();
  finishRun();
  EXPECT_TRUE(
      log.anyContains("WARNING: dictation not stored: another program keeps the history database locked "
                      "(database is locked) — kept in "));
  EXPECT_EQ(keyboard.posted.size(), 4u);
}

TEST_F(PipelineTest, IdleParkingAndWake) {
  prefs.set("micIdleMinutes", 15);
  startPipeline();
  loop.advance(std::chrono::minutes(15));
  EXPECT_TRUE(pipeline->micParked());
  EXPECT_FALSE(pipeline->mic().isWarm());
  EXPECT_TRUE(log.contains("mic paused after 15 min idle — press right Super to wake it."));
  EXPECT_EQ(pipeline->statusLabel(), "Mic paused (press right Super to wake)");
  dictate();
  finishRun();
  EXPECT_TRUE(log.anyContains("mic woken from idle pause in "));
  EXPECT_EQ(store->recorded.size(), 1u);

  // Held key or a run in progress postpones the park by a full period.
  press();
  loop.advance(std::chrono::minutes(15));
  EXPECT_FALSE(pipeline->micParked());
  release();
  loop.advance(std::chrono::minutes(15));
  EXPECT_TRUE(pipeline->micParked());
  pipeline->setMicIdleMinutes(-3);
  EXPECT_EQ(prefs.integer("micIdleMinutes"), 0);
  EXPECT_FALSE(pipeline->micParked());
  EXPECT_TRUE(pipeline->mic().isWarm());
}

TEST_F(PipelineTest, AFailedRewarmDoesNotRefusePressesForever) {
  startPipeline();
  std::vector<std::string> labels;
  pipeline->onStateChange = [&](const vesk::PipelineState&) { labels.push_back(pipeline->statusLabel()); };
  audio.removeDevice(mic);  // the only input goes away; the re-warm 1 s later fails
  loop.advance(1s);
  EXPECT_TRUE(log.anyContains("mic: re-warm after 'input device 'Built-in Microphone' disappeared' FAILED: "));
  EXPECT_FALSE(pipeline->mic().isWarm());
  // Said where the user looks, at once.
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(
      labels.back(),
      "No microphone — right Super dictates once one is back\nThe input device 'Built-in Microphone' "
      "disappeared, and no input can be used now (no usable input device (input format has 0 Hz / 0 "
      "channels)). Plug one in or choose one under Input Device: Vesk takes one within 2 seconds of it being there.");
  press();
  EXPECT_TRUE(log.anyContains("not ready yet (mic could not be warmed: no usable input device"));
  release();
  // Plugged back in: the next press warms the microphone and dictates.
  auto again = audio.addDevice({.uid = "BuiltInMic", .name = "Built-in Microphone", .sampleRate = 16000});
  audio.setDefaultInput(again);
  mic = again;
  dictate();
  finishRun();
  EXPECT_TRUE(log.anyContains("mic was not running — warmed for this press in "));
  EXPECT_EQ(store->recorded.size(), 1u);
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
}

TEST_F(PipelineTest, InputDeviceSelection) {
  auto usb = audio.addDevice({.uid = "USB-1", .name = "USB Mic", .sampleRate = 48000});
  startPipeline();
  EXPECT_EQ(pipeline->inputDeviceDescription(), "Input: Built-in Microphone (system default)");
  pipeline->selectInputDevice("USB-1");
  EXPECT_EQ(prefs.string("inputDeviceUID"), "USB-1");
  EXPECT_TRUE(log.anyContains("input device changed — engine rebound in "));
  EXPECT_EQ(pipeline->inputDeviceDescription(), "Input: USB Mic");
  pipeline->selectInputDevice(std::nullopt);
  EXPECT_FALSE(prefs.contains("inputDeviceUID"));
  (void)usb;
}

TEST_F(PipelineTest, ReloadsAndTeardown) {
  startPipeline();
  pipeline->reloadCleaner();
  ASSERT_TRUE(loop.runUntil([&] { return log.contains("cleanup settings reloaded — cleanup: off."); }));
  store->dictionary = {{1, "Off", {"of"}, false}};
  pipeline->reloadDictionary();
  ASSERT_TRUE(loop.runUntil([&] {
    std::lock_guard lock(transcriber->mutex);
    return !transcriber->vocabularyCalls.empty();
  }));
  pipeline->teardown();
  EXPECT_TRUE(log.contains("mic stopped, event tap torn down. bye."));
  EXPECT_EQ(audio.runningProcCount(), 0u);
  EXPECT_EQ(keyboard.liveTap(), nullptr);
}
