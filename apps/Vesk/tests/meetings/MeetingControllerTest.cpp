#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/StatusItemController.hpp"
#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/meetings/MeetingController.hpp"
#include "apps/Vesk/meetings/WavStreamWriter.hpp"
#include "apps/Vesk/shared/DateFormatting.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/net/Cancellation.hpp"

using platform::audio::capture::AudioObjectID;
using vesk::MeetingController;
using vesk::MeetingState;

namespace {

// The controller on the program's headless bundle: the simulated audio system with
// a microphone and speakers, a memory store, recordings in a folder of the test's own.
// Recordings without audio need no model: each is stored as a meeting without
// segments; one with audio fails its processing (no models here).
class MeetingControllerTest : public vesk::testing::PipelineTest {
 protected:
  AudioObjectID speakers =
      audio.addDevice({.uid = "Speakers", .name = "Speakers", .inputBuffers = {}, .sampleRate = 16000});
  std::filesystem::path recordings = dir / "recordings";
  std::shared_ptr<vesk::VeskStoreProtocol> currentStore = store;
  std::unique_ptr<MeetingController> controller;
  std::vector<std::pair<MeetingState, std::int64_t>> changes;
  int stored = 0;

  std::string home = getenv("HOME");
  void SetUp() override {
    PipelineTest::SetUp();
    // No model anywhere: processing that needs one fails at once.
    setenv("HOME", (dir / "home").c_str(), 1);
    corvane::ModelHub::setOfflineMode(true);
    audio.setDefaultOutput(speakers);
    clock.setWallDate(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(9) +
                      std::chrono::minutes(15) + std::chrono::seconds(30));
    makeController();
  }
  void TearDown() override {
    controller.reset();
    corvane::ModelHub::setOfflineMode(false);
    setenv("HOME", home.c_str(), 1);
    PipelineTest::TearDown();
  }
  // The transcript as the controller gives it on the main loop.
  std::optional<std::string> transcriptOf(std::int64_t id) {
    std::optional<std::optional<std::string>> given;
    controller->transcript(id, [&](std::optional<std::string> transcript) { given = std::move(transcript); });
    EXPECT_TRUE(loop.runUntil([&] { return given.has_value(); }));
    return given.value_or(std::nullopt);
  }
  void makeController() {
    controller = std::make_unique<MeetingController>(loop, audio, prefs, recordings, [this] { return currentStore; });
    controller->setOnStateChange(
        [this](const MeetingState& state) { changes.emplace_back(state, controller->processingCount()); });
    controller->onMeetingStored = [this] { ++stored; };
    loop.runPending();
  }
  AudioObjectID aggregate() { return audio.aggregates().at(0); }
  bool waitForProcessing() {
    return loop.runUntil([&] { return controller->processingCount() == 0; });
  }
  std::vector<std::filesystem::path> markers() {
    std::vector<std::filesystem::path> found;
    if (!std::filesystem::exists(recordings)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(recordings)) {
      if (entry.path().extension() == ".processing") found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(MeetingControllerTest, ARecordingIsStoppedProcessedStoredAndIndexed) {
  const auto startedAt = clock.wallNow();
  controller->startRecording();
  ASSERT_TRUE(controller->state().isRecording());
  EXPECT_EQ(controller->state().recordingSince, startedAt);
  EXPECT_EQ(markers().size(), 1u);  // processing is owed from now on
  controller->startRecording();     // already recording: nothing
  clock.advance(std::chrono::seconds(90));
  controller->stopRecording();
  EXPECT_FALSE(controller->state().isRecording());
  EXPECT_EQ(controller->processingCount(), 1);
  EXPECT_TRUE(log.contains("meeting: peaks — mic 0.0000, system 0.0000. processing 2026-03-04T09-15-30Z.wav …"));
  ASSERT_TRUE(waitForProcessing());

  ASSERT_EQ(store->meetings.size(), 1u);
  const auto& meeting = store->meetings[0];
  EXPECT_EQ(meeting.title, vesk::meetingTitle(startedAt));
  EXPECT_TRUE(meeting.title->starts_with("Meeting 2026-03-04 "));
  EXPECT_EQ(meeting.startedAt, "2026-03-04T09:15:30Z");
  EXPECT_EQ(meeting.endedAt, "2026-03-04T09:17:00Z");
  EXPECT_EQ(meeting.audioPath, (recordings / "2026-03-04T09-15-30Z.wav").string());
  EXPECT_TRUE(meeting.segments.empty());
  EXPECT_TRUE(log.contains("meeting: #1 stored (0 segment(s))."));
  EXPECT_TRUE(log.contains("meeting: reading audio…"));
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(markers().empty());
  EXPECT_TRUE(std::filesystem::exists(recordings / "2026-03-04T09-15-30Z.wav"));

  // Recording, idle, then the processing line shown and hidden.
  std::vector<std::pair<MeetingState, std::int64_t>> expected = {
      {MeetingState{startedAt}, 0}, {MeetingState{}, 0}, {MeetingState{}, 1}, {MeetingState{}, 0}};
  EXPECT_EQ(changes, expected);

  // Read again after the meeting was stored.
  EXPECT_TRUE(loop.runUntil([&] { return controller->recentMeetings(10).size() == 1u; }));
  EXPECT_EQ(transcriptOf(1), "");
}

TEST_F(MeetingControllerTest, AStartThatFailsStaysIdleAndStopWhileIdleDoesNothing) {
  audio.setDefaultInput(std::nullopt);
  controller->stopRecording();
  controller->startRecording();
  EXPECT_FALSE(controller->state().isRecording());
  EXPECT_TRUE(log.contains("meeting: could not start recording: no usable microphone input device"));
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(markers().empty());
}

TEST_F(MeetingControllerTest, ThePinnedMicrophoneComesFromThePreferences) {
  audio.addDevice({.uid = "Headset", .name = "Headset", .inputBuffers = {1}});
  prefs.set("inputDeviceUID", std::string("Headset"));
  controller->startRecording();
  EXPECT_EQ(audio.aggregateDescription(aggregate())->subDevices[1].uid, "Headset");
  controller->stopRecording();
  ASSERT_TRUE(waitForProcessing());
}

TEST_F(MeetingControllerTest, WhatFailsAfterTheRecordingKeepsTheFile) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string line;
  };
  const auto file = [&](int n) { return (recordings / ("2026-03-04T09-15-3" + std::to_string(n) + "Z.wav")).string(); };
  std::vector<Case> cases = {
      {"no store", [&] { currentStore = nullptr; },
       "meeting: store unavailable — transcript not persisted; recording kept at " + file(1)},
      {"store fails", [&] { store->failMeetings = true; },
       "meeting: WARNING — failed to store the transcript (database is locked); recording kept at " + file(2)},
  };
  for (int i = 0; i < static_cast<int>(cases.size()); ++i) {
    SCOPED_TRACE(cases[i].name);
    clock.advance(std::chrono::seconds(1));
    cases[i].arrange();
    controller->startRecording();
    controller->stopRecording();
    ASSERT_TRUE(waitForProcessing());
    EXPECT_TRUE(log.contains(cases[i].line));
    EXPECT_TRUE(std::filesystem::exists(file(i + 1)));
    currentStore = store;
    store->failMeetings = false;
  }
  EXPECT_EQ(stored, 0);
  // Nothing was stored from them: both are still owed.
  EXPECT_EQ(markers().size(), 2u);
  EXPECT_EQ(controller->unprocessedRecordings().size(), 2u);
}

// A processing that fails (no models while offline) keeps the recording owed: its
// marker keeps the cause, it is tried again after 1, 4 and 16 minutes, at the next
// launch, and at once when models come; until then it is listed as unprocessed.
TEST_F(MeetingControllerTest, FailedProcessingIsKeptWithItsCauseAndTriedAgain) {
  int unprocessedChanges = 0;
  controller->setOnUnprocessedChange([&] { ++unprocessedChanges; });
  controller->startRecording();
  audio.feedCycle(aggregate(), {std::vector<float>(16000, 0.1f), std::vector<float>(32000, 0.1f)});
  audio.drain();
  controller->stopRecording();
  ASSERT_TRUE(waitForProcessing());
  const auto path = recordings / "2026-03-04T09-15-30Z.wav";
  EXPECT_TRUE(log.anyContains("meeting: processing FAILED (Models not available: "));
  EXPECT_TRUE(log.anyContains(") — recording kept at " + path.string()));
  EXPECT_TRUE(log.contains(
      "meeting: 2026-03-04T09-15-30Z.wav is tried again in 1 minute(s), or as soon as models are available."));
  EXPECT_EQ(std::filesystem::file_size(path), 44u + 16000u * 4);
  EXPECT_TRUE(store->meetings.empty());
  EXPECT_GE(unprocessedChanges, 2);  // processing, then waiting

  const auto marker = [&] {
    auto read = vesk::ProcessingMarker::read(vesk::ProcessingMarker::pathFor(path));
    EXPECT_TRUE(read) << read.error();
    return read.value_or(vesk::ProcessingMarker{});
  };
  EXPECT_EQ(marker().failedAttempts, 1);
  EXPECT_TRUE(marker().waitingForModels);
  ASSERT_TRUE(marker().failure);
  EXPECT_TRUE(marker().failure->starts_with("Models not available: ")) << *marker().failure;
  auto unprocessed = controller->unprocessedRecordings();
  ASSERT_EQ(unprocessed.size(), 1u);
  EXPECT_EQ(unprocessed[0].path, path);
  EXPECT_EQ(unprocessed[0].title, vesk::meetingTitle(clock.wallNow()));
  EXPECT_EQ(unprocessed[0].status, vesk::UnprocessedRecording::Status::waiting);
  EXPECT_EQ(unprocessed[0].cause, marker().failure);

  // Backing off: 1, 4 and 16 minutes, then no more in this run.
  for (int minutes : {1, 4, 16, 64}) {
    loop.advance(std::chrono::minutes(minutes) - std::chrono::seconds(1));
    EXPECT_EQ(controller->processingCount(), 0) << minutes;
    loop.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitForProcessing());
  }
  EXPECT_EQ(marker().failedAttempts, 4);
  EXPECT_TRUE(
      log.contains("meeting: 2026-03-04T09-15-30Z.wav is tried again at the next start, or as soon as models "
                   "are available."));
  EXPECT_EQ(controller->unprocessedRecordings().at(0).status, vesk::UnprocessedRecording::Status::failed);

  // The next launch tries again.
  makeController();
  ASSERT_TRUE(waitForProcessing());
  EXPECT_EQ(marker().failedAttempts, 5);
  ASSERT_EQ(controller->unprocessedRecordings().size(), 1u);

  // The models come: it is processed at once, stored, and owed no more.
  namespace diar = corvane::standin::diarizer;
  diar::writeModels(corvane::DiarizerModels::defaultModelsDirectory());
  corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                  {"\u2581zorb"});
  controller->modelsBecameAvailable();
  EXPECT_EQ(controller->processingCount(), 1);
  ASSERT_TRUE(waitForProcessing());
  ASSERT_EQ(store->meetings.size(), 1u);
  EXPECT_EQ(store->meetings[0].audioPath, path.string());
  EXPECT_TRUE(markers().empty());
  EXPECT_TRUE(controller->unprocessedRecordings().empty());
}

TEST_F(MeetingControllerTest, AnAudioServerRestartEndsTheRecordingAndItIsProcessed) {
  controller->startRecording();
  audio.restartServer();
  // The capture finalizes from the restart listener; the state follows a job later,
  // and a stop in between does nothing.
  loop.runPending();
  controller->stopRecording();
  ASSERT_TRUE(waitForProcessing());
  EXPECT_FALSE(controller->state().isRecording());
  EXPECT_TRUE(log.anyContains("meeting: capture lost — peaks mic 0.0000, system 0.0000. processing partial "));
  EXPECT_EQ(store->meetings.size(), 1u);
}

TEST_F(MeetingControllerTest, RecordingsStoppedInQuickSuccessionAreProcessedTogether) {
  controller->startRecording();
  controller->stopRecording();
  controller->startRecording();
  controller->stopRecording();
  EXPECT_EQ(controller->processingCount(), 2);
  ASSERT_TRUE(waitForProcessing());
  EXPECT_EQ(store->meetings.size(), 2u);
  EXPECT_NE(store->meetings[0].audioPath, store->meetings[1].audioPath);
}

// Quitting stops the recording and finalizes its file; processing that the quit
// cut off happens at the next launch.
TEST_F(MeetingControllerTest, ProcessingCutOffByQuittingHappensAtTheNextLaunch) {
  controller->startRecording();
  audio.feedCycle(aggregate(), {std::vector<float>(160, 0.0f), std::vector<float>(320, 0.0f)});
  audio.drain();
  controller->stopRecording();
  controller.reset();  // the program ends before processing does
  auto file = recordings / "2026-03-04T09-15-30Z.wav";
  EXPECT_EQ(std::filesystem::file_size(file), 44u + 160u * 4);
  EXPECT_EQ(markers().size(), 1u);

  // A recording the previous run never finalized (it died), with a marker of its start only.
  auto died = recordings / "2026-03-04T08-00-00Z.wav";
  { vesk::WavStreamWriter writer(died, 2, 16000); }
  std::ofstream(died.string() + ".processing") << R"({"startedAt":"2026-03-04T08:00:00Z"})";
  // A marker whose recording is gone is dropped.
  std::ofstream((recordings / "2026-03-04T07-00-00Z.wav.processing").string()) << R"({"startedAt":"x"})";

  makeController();
  ASSERT_TRUE(waitForProcessing());
  ASSERT_EQ(store->meetings.size(), 1u);
  EXPECT_EQ(store->meetings[0].startedAt, "2026-03-04T08:00:00Z");
  EXPECT_EQ(store->meetings[0].endedAt, "2026-03-04T08:00:00Z");
  // The one with audio is taken up again (and fails here for want of models).
  EXPECT_TRUE(log.contains("meeting: processing 2026-03-04T09-15-30Z.wav, left unprocessed by an earlier run …"));
  EXPECT_TRUE(log.anyContains("recording kept at " + file.string()));
  EXPECT_TRUE(log.contains("meeting: WARNING — cannot resume the processing of " +
                           (recordings / "2026-03-04T07-00-00Z.wav").string() + " (the recording is gone)."));
  // The one that failed is still owed.
  EXPECT_EQ(markers(), std::vector{vesk::ProcessingMarker::pathFor(file)});
  EXPECT_TRUE(std::filesystem::exists(file));
}

// Launch reads what an earlier run left without ever blocking: a FIFO or a device
// in the recordings folder is named for what it is and left alone, and a recording
// whose marker is unusable is still processed, from the start its name carries.
TEST_F(MeetingControllerTest, LaunchNeverBlocksOnWhatTheRecordingsFolderHolds) {
  controller.reset();
  std::filesystem::create_directories(recordings);
  const auto marked = [&](const std::string& name) {
    const auto recording = recordings / name;
    std::ofstream(recording.string() + ".processing") << R"({"startedAt":"2026-03-04T08:00:00Z"})";
    return recording;
  };
  const auto fifo = marked("2026-03-04T06-00-00Z.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const auto device = marked("2026-03-04T07-00-00Z.wav");
  std::filesystem::create_symlink("/dev/zero", device);
  const auto withFifoMarker = recordings / "2026-03-04T08-00-00Z-2.wav";
  { vesk::WavStreamWriter writer(withFifoMarker, 2, 16000); }
  ASSERT_EQ(mkfifo((withFifoMarker.string() + ".processing").c_str(), 0644), 0);
  // A marker that is a link: what it names is never written.
  const auto withLinkedMarker = recordings / "2026-03-04T08-30-00Z.wav";
  { vesk::WavStreamWriter writer(withLinkedMarker, 2, 16000); }
  std::ofstream(dir / "elsewhere.txt") << "keep me";
  std::filesystem::create_symlink(dir / "elsewhere.txt", withLinkedMarker.string() + ".processing");

  makeController();
  ASSERT_TRUE(waitForProcessing());
  const std::string cannot = "meeting: WARNING — cannot resume the processing of ";
  EXPECT_TRUE(log.contains(cannot + fifo.string() + " (it is a FIFO, not a regular file; it is left as it is)."));
  EXPECT_TRUE(log.contains(cannot + device.string() +
                           " (it is a link to /dev/zero, which is a character device, not a regular file; it is left "
                           "as it is)."));
  EXPECT_FALSE(log.anyContains("the recording is gone"));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(device));
  EXPECT_TRUE(log.contains("meeting: WARNING — the marker of " + withFifoMarker.string() +
                           " is a FIFO, not a regular file; the recording's name gives its start."));
  // The two recordings are processed side by side: they may be stored in either order.
  ASSERT_EQ(store->meetings.size(), 2u);
  auto stored = store->meetings;
  std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.startedAt < b.startedAt; });
  EXPECT_EQ(stored[0].startedAt, "2026-03-04T08:00:00Z");
  EXPECT_EQ(stored[0].audioPath, withFifoMarker.string());
  EXPECT_EQ(stored[1].startedAt, "2026-03-04T08:30:00Z");
  std::ifstream elsewhere(dir / "elsewhere.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), "keep me");
  EXPECT_TRUE(markers().empty());
}

// A run killed while recording leaves a header that says less than the file holds
// (here nothing at all): the next launch repairs it and processes all of the audio,
// and the meeting ends where that audio ends.
TEST_F(MeetingControllerTest, ARecordingCutByAKillIsRecoveredFromItsRealLength) {
  namespace diar = corvane::standin::diarizer;
  diar::writeModels(corvane::DiarizerModels::defaultModelsDirectory());
  corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                  {"\u2581zorb"});
  controller.reset();
  std::filesystem::create_directories(recordings);
  const auto recording = recordings / "2026-03-04T08-00-00Z.wav";
  {
    vesk::WavStreamWriter writer(recording, 2, 16000, {.headerRefreshBytes = 0xFFFFFFFF});
    std::vector<std::int16_t> frames;
    for (float value : diar::recording(3.5, {{1, 0.5, 3}})) {
      const auto sample = static_cast<std::int16_t>(value * 32767);
      frames.insert(frames.end(), {sample, sample});
    }
    writer.append(frames);
  }
  std::ofstream(recording.string() + ".processing") << R"({"startedAt":"2026-03-04T08:00:00Z"})";

  makeController();
  ASSERT_TRUE(waitForProcessing());
  EXPECT_TRUE(log.contains(
      "meeting: repaired the header of 2026-03-04T08-00-00Z.wav: it holds 56000 frames (3.5 s), where it said 0."));
  EXPECT_EQ(platform::audio::AudioFile::openForReading(recording).length(), 56000);
  ASSERT_EQ(store->meetings.size(), 1u);
  EXPECT_EQ(store->meetings[0].endedAt, "2026-03-04T08:00:03Z");
  ASSERT_EQ(store->meetings[0].segments.size(), 1u);
  EXPECT_NEAR(store->meetings[0].segments[0].tEndMs, 3000, 100);
  EXPECT_TRUE(markers().empty());
}

// The program's token is cancelled when it quits: processing that fails then was cut
// off, not failed, and the next launch takes the recording up again.
TEST_F(MeetingControllerTest, ProcessingThatEndsWhileTheProgramQuitsKeepsItsMarker) {
  platform::net::CancellationToken quitting;
  platform::net::CancellationToken::setProcessToken(quitting);
  controller->startRecording();
  audio.feedCycle(aggregate(), {std::vector<float>(160, 0.0f), std::vector<float>(320, 0.0f)});
  audio.drain();
  controller->stopRecording();
  quitting.cancel();
  ASSERT_TRUE(waitForProcessing());
  platform::net::CancellationToken::setProcessToken(std::nullopt);
  EXPECT_EQ(markers().size(), 1u);
  EXPECT_TRUE(
      log.contains("meeting: processing of 2026-03-04T09-15-30Z.wav stopped by the quit; the next launch resumes it."));
  EXPECT_FALSE(log.anyContains("processing FAILED"));
}

TEST_F(MeetingControllerTest, RecentMeetingsAndTranscriptsNeverFail) {
  currentStore = nullptr;
  controller->refreshRecentMeetings();
  EXPECT_TRUE(controller->recentMeetings(10).empty());
  EXPECT_EQ(transcriptOf(1), std::nullopt);
  EXPECT_FALSE(log.anyContains("WARNING"));
  currentStore = store;
  store->failMeetings = true;
  controller->refreshRecentMeetings();
  EXPECT_TRUE(
      loop.runUntil([&] { return log.contains("meeting: WARNING — could not read recent meetings: disk I/O error"); }));
  EXPECT_TRUE(controller->recentMeetings(10).empty());
  EXPECT_EQ(transcriptOf(3), std::nullopt);
  EXPECT_TRUE(log.contains("meeting: WARNING — could not read the transcript for meeting #3: disk I/O error"));
}

}  // namespace

namespace {

// The controller as the program builds it, driven from the status menu.
TEST_F(MeetingControllerTest, TheStatusMenuRecordsAMeetingThatIsThenIndexedAndQuitFinalizesOne) {
  controller.reset();
  vesk::AppDelegate app(environment(), vesk::AppComponents::standard(loop));
  app.applicationDidFinishLaunching();
  ASSERT_TRUE(loop.runUntil([&] { return app.pipeline()->modelsReady(); }));
  loop.advance(std::chrono::seconds(3));  // the launch's own index pass
  ASSERT_TRUE(loop.runUntil([&] { return store->indexCalls == 1; }));

  auto& menu = app.statusController()->menu();
  menu.item("Start Meeting Recording")->choose();
  ASSERT_TRUE(app.meetingController()->state().isRecording());
  ASSERT_TRUE(menu.item("Stop Meeting Recording"));
  menu.item("Stop Meeting Recording")->choose();
  ASSERT_TRUE(loop.runUntil([&] { return app.meetingController()->processingCount() == 0; }));
  ASSERT_EQ(store->meetings.size(), 1u);
  EXPECT_EQ(app.meetingController()->recentMeetings(10).size(), 1u);
  loop.advance(std::chrono::seconds(3));
  EXPECT_TRUE(loop.runUntil([&] { return store->indexCalls == 2; }));

  clock.advance(std::chrono::seconds(5));
  menu.item("Start Meeting Recording")->choose();
  const auto file = *static_cast<MeetingController*>(app.meetingController())->capture().fileURL();
  app.applicationWillTerminate();
  EXPECT_FALSE(app.meetingController()->state().isRecording());
  EXPECT_TRUE(log.contains("meeting: app quitting mid-recording — finalizing the file."));
  EXPECT_EQ(std::filesystem::file_size(file), 44u);
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".processing"));
}

}  // namespace
