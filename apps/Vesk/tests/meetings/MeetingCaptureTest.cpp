/*
 * Drives a meeting capture against a simulated audio system and a hand-moved clock, then checks
 * the devices it builds, the WAV it writes, its log lines and what it releases. Each test starts
 * the capture, may feed buffers into the aggregate device that start() created, and ends by
 * stop(), a server restart or the file size limit. The last two report through onCaptureLost,
 * which the tests look at after running the main loop. Wall time is fixed, so file names and
 * durations can be compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/meetings/MeetingCapture.hpp"
#include "apps/Vesk/meetings/MeetingCaptureError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/capture/SimulatedAudioSystem.hpp"
#include "platform/system/MainLoop.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using platform::audio::capture::AudioObjectID;
using platform::audio::capture::SimulatedAudioSystem;
using vesk::MeetingCapture;
using vesk::MeetingCaptureError;

namespace {

// Member order matters: the loop is built on the clock, the device ids come from audio, and
// capture takes audio, loop and recordings. Being declared last, capture is also destroyed first,
// while those are still alive.
class CaptureTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir dir;
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  platform::system::ManualClock clock;
  platform::system::MainLoop loop{clock};
  SimulatedAudioSystem audio;
  AudioObjectID mic = audio.addDevice({.uid = "BuiltInMic", .name = "Built-in Microphone", .sampleRate = 16000});
  // One buffer of two channels, unlike the speakers, which have no input buffers and so cannot
  // serve as a microphone.
  AudioObjectID headset =
      audio.addDevice({.uid = "Headset", .name = "Headset", .inputBuffers = {2}, .sampleRate = 16000});
  AudioObjectID speakers =
      audio.addDevice({.uid = "Speakers", .name = "Speakers", .inputBuffers = {}, .sampleRate = 16000});
  std::filesystem::path recordings = dir / "recordings";
  MeetingCapture capture{audio, loop, recordings};

  void SetUp() override {
    // The headset is present but never the default, so it can only be chosen by passing its UID to
    // start().
    audio.setDefaultInput(mic);
    audio.setDefaultOutput(speakers);
    clock.setWallDate(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(9) +
                      std::chrono::minutes(15) + std::chrono::seconds(30));
  }

  // Gives 0 unless exactly one aggregate exists, so a leaked second one makes the lookups that
  // follow fail instead of picking one of them.
  AudioObjectID aggregate() {
    auto all = audio.aggregates();
    return all.size() == 1 ? all.front() : 0;
  }
  // Holds after a normal stop, a failed start and a lost capture alike: the tap, the aggregate and
  // the running IO proc must all be gone.
  void expectNothingLeft() {
    EXPECT_EQ(audio.tapCount(), 0u);
    EXPECT_TRUE(audio.aggregates().empty());
    EXPECT_EQ(audio.runningProcCount(), 0u);
  }
};

TEST_F(CaptureTest, RecordsMicLeftAndSystemAudioRightThroughAnAggregateDevice) {
  capture.start(std::nullopt);
  ASSERT_TRUE(capture.isRecording());
  auto description = audio.aggregateDescription(aggregate());
  ASSERT_TRUE(description);
  EXPECT_EQ(description->name, "vesk-meeting-aggregate");
  EXPECT_EQ(description->mainSubDeviceUID, "Speakers");
  ASSERT_EQ(description->subDevices.size(), 2u);
  EXPECT_EQ(description->subDevices[0].uid, "Speakers");
  EXPECT_EQ(description->subDevices[1].uid, "BuiltInMic");
  EXPECT_TRUE(description->subDevices[1].driftCompensation);
  ASSERT_EQ(description->taps.size(), 1u);
  EXPECT_EQ(audio.tapCount(), 1u);
  // The name is the wall time from SetUp, with dashes in place of the colons in the time.
  auto url = recordings / "2026-03-04T09-15-30Z.wav";
  EXPECT_TRUE(log.contains("meeting: output Speakers [Speakers], mic Built-in Microphone [BuiltInMic]"));
  EXPECT_TRUE(log.contains("meeting: aggregate device up, nominal rate 16000 Hz"));
  EXPECT_TRUE(log.contains("meeting: recording started -> " + url.string()));
  // The listener lives only as long as the recording; the count is back to 0 after stop().
  EXPECT_EQ(audio.restartListenerCount(), 1u);

  // 100 cycles of 160 frames make 16000 frames, one second at 16000 Hz. The mic buffer is mono
  // with 160 samples; the system buffer is interleaved stereo, so the same 160 frames take 320.
  for (int cycle = 0; cycle < 100; ++cycle) {
    std::vector<float> left(160), right(320);
    for (int i = 0; i < 160; ++i) {
      left[i] = 0.25f;
      right[2 * i] = right[2 * i + 1] = -0.5f;
    }
    audio.feedCycle(aggregate(), {left, right});
  }
  audio.drain();
  // The duration in the result comes from this clock, not from the number of frames fed.
  clock.advance(std::chrono::seconds(1));
  auto result = capture.stop();
  ASSERT_TRUE(result);
  EXPECT_FALSE(capture.isRecording());
  EXPECT_EQ(result->url, url);
  EXPECT_EQ(result->endedAt - result->startedAt, std::chrono::seconds(1));
  EXPECT_FLOAT_EQ(result->micPeak, 0.25f);
  // Peaks are magnitudes: samples of -0.5 give 0.5.
  EXPECT_FLOAT_EQ(result->systemPeak, 0.5f);
  EXPECT_TRUE(log.contains(
      "meeting: recording stopped after 100 IO callbacks, 16000 frames written (1.0 s). peaks: mic 0.2500, system "
      "0.5000"));
  expectNothingLeft();
  EXPECT_EQ(audio.restartListenerCount(), 0u);

  auto file = platform::audio::AudioFile::openForReading(url);
  ASSERT_EQ(file.length(), 16000);
  // A 44-byte header plus 16000 frames of two 16-bit channels: 44 + 16000 * 4 = 64044.
  EXPECT_EQ(std::filesystem::file_size(url), 64044u);
  auto block = platform::audio::AudioPCMBuffer::create(file.processingFormat(), 16000);
  file.read(*block);
  // The tolerance allows for rounding to 16 bits. Channel 0 is the mic and channel 1 the system
  // audio folded to mono; two sides of -0.5 must stay -0.5, not add up to -1.
  EXPECT_NEAR(block->floatChannelData()[0][5000], 0.25, 0.001);
  EXPECT_NEAR(block->floatChannelData()[1][5000], -0.5, 0.001);
}

TEST_F(CaptureTest, AnAbsentPinnedMicFallsBackAndAPresentOneIsUsed) {
  capture.start("Gone");
  EXPECT_TRUE(log.contains("meeting: pinned input device not present — using system default."));
  // Index 0 is the output device, so the microphone in use is found at index 1.
  EXPECT_EQ(audio.aggregateDescription(aggregate())->subDevices[1].uid, "BuiltInMic");
  capture.stop();
  clock.advance(std::chrono::seconds(2));
  capture.start("Headset");
  EXPECT_EQ(audio.aggregateDescription(aggregate())->subDevices[1].uid, "Headset");
  // Headset (2 ch) then the tap: the mic is the first buffer whatever its channels.
  EXPECT_EQ(audio.device(aggregate())->inputBuffers, (std::vector<std::uint32_t>{2, 2}));
  capture.stop();
}

TEST_F(CaptureTest, StartFailuresLeaveTheCaptureIdleAndCleanUp) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
    bool fileRemains;
  };
  // Each case breaks one step, roughly in the order start() reaches them, so later cases have more
  // to undo: when the device start fails, the tap, aggregate and IO proc already exist. In "no
  // output" the read itself succeeds with status 0 but yields no device, which still counts as a
  // failure.
  std::vector<Case> cases = {
      {"no input", [&] { audio.setDefaultInput(std::nullopt); }, "no usable microphone input device", false},
      {"no output", [&] { audio.setDefaultOutput(std::nullopt); }, "read default output device failed: OSStatus 0",
       false},
      {"output unreadable", [&] { audio.defaultOutputStatus = -50; }, "read default output device failed: OSStatus -50",
       false},
      {"output UID", [&] { audio.device(speakers)->uidReadable = false; },
       "read default output device UID failed: OSStatus 560947818", false},
      {"tap", [&] { audio.createTapStatus = 561214578; }, "AudioHardwareCreateProcessTap failed: OSStatus 561214578",
       false},
      {"aggregate", [&] { audio.createAggregateStatus = -1; }, "AudioHardwareCreateAggregateDevice failed: OSStatus -1",
       false},
      {"io proc", [&] { audio.createIOProcStatus = 1852797029; },
       "AudioDeviceCreateIOProcIDWithBlock failed: OSStatus 1852797029", false},
      {"device start", [&] { audio.startStatus = 1937010544; }, "AudioDeviceStart failed: OSStatus 1937010544", false},
  };
  // All cases share one capture, so each also shows that the failed start before it did not leave
  // the capture marked as recording.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    try {
      capture.start(std::nullopt);
      // FAIL() returns from the whole test, so the remaining cases are not run after an unexpected
      // start.
      FAIL() << "started";
    } catch (const MeetingCaptureError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_FALSE(capture.isRecording());
    expectNothingLeft();
    // The clock stands still here, so every case would have used this same name.
    EXPECT_FALSE(std::filesystem::exists(recordings / "2026-03-04T09-15-30Z.wav"));
    // Undo for the next case.
    audio.setDefaultInput(mic);
    audio.setDefaultOutput(speakers);
    // A fault left in place would hide the next one: with defaultOutputStatus still at -50, the
    // tap case would report the output device instead.
    audio.defaultOutputStatus = audio.createTapStatus = audio.createAggregateStatus = 0;
    audio.createIOProcStatus = audio.startStatus = 0;
    audio.device(speakers)->uidReadable = true;
  }
}

TEST_F(CaptureTest, StartingTwiceIsRefusedAndTheRecordingGoesOn) {
  capture.start(std::nullopt);
  try {
    capture.start(std::nullopt);
    FAIL();
  } catch (const MeetingCaptureError& error) {
    EXPECT_EQ(std::string(error.what()), "a meeting recording is already in progress");
  }
  EXPECT_TRUE(capture.isRecording());
  // Still exactly one: the refused start neither added a proc nor stopped the running one.
  EXPECT_EQ(audio.runningProcCount(), 1u);
  capture.stop();
}

TEST_F(CaptureTest, ARecordingWithoutCallbacksIsAnEmptyFileAndBothWarnings) {
  capture.start(std::nullopt);
  auto result = capture.stop();
  // Only the header, since no frames were fed.
  EXPECT_EQ(std::filesystem::file_size(result->url), 44u);
  auto lines = log.lines();
  // Returns an iterator into the single copy in lines, or its end when nothing matches. Sharing
  // one vector is what lets the positions below be compared as log order.
  auto at = [&](const std::string& fragment) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const auto& line) { return line.find(fragment) != std::string::npos; });
  };
  EXPECT_NE(at("0 IO callbacks, 0 frames written (0.0 s)"), lines.end());
  auto system = at("meeting: WARNING — the system-audio channel is pure silence.");
  auto microphone = at("meeting: WARNING — the microphone channel is pure silence.");
  ASSERT_NE(system, lines.end());
  ASSERT_NE(microphone, lines.end());
  EXPECT_LT(system, microphone);
}

TEST_F(CaptureTest, AnAudioServerRestartFinalizesAndReportsThePartialFile) {
  std::optional<vesk::CaptureResult> lost;
  // The optional stays empty until the callback runs, so it tells both whether a loss was reported
  // and with which result.
  capture.onCaptureLost = [&](const vesk::CaptureResult& result) { lost = result; };
  audio.restartServer();  // idle: nothing happens
  loop.runPending();
  EXPECT_FALSE(lost);

  capture.start(std::nullopt);
  audio.feedCycle(aggregate(), {std::vector<float>(160, 0.1f), std::vector<float>(320, 0.2f)});
  audio.drain();
  audio.restartServer();
  loop.runPending();
  ASSERT_TRUE(lost);
  EXPECT_FALSE(capture.isRecording());
  expectNothingLeft();
  EXPECT_TRUE(
      log.contains("meeting: audio server restarted — the tap/aggregate device are gone; finalizing the file."));
  EXPECT_TRUE(log.contains("meeting: recording stopped by an audio-server restart — partial recording kept at " +
                           lost->url.string()));
  // One cycle of 160 frames at 4 bytes each follows the header, so audio fed before the restart is
  // kept.
  EXPECT_EQ(std::filesystem::file_size(lost->url), 44u + 160u * 4);

  // A stop() that comes after the loss hands back the result already reported, so a caller unaware
  // of the loss still gets its file.
  auto again = capture.stop();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->url, lost->url);
  EXPECT_EQ(again->startedAt, lost->startedAt);
  EXPECT_TRUE(log.contains(
      "meeting: stop() called after the recording was already finalized (capture lost) — returning the finalized "
      "result."));
}

TEST_F(CaptureTest, AFileAtItsSizeLimitEndsTheRecordingCleanly) {
  // 640 frames of 4 bytes, which four cycles of 160 fill; the ten cycles below offer 1600 frames,
  // and the file must end at exactly 640.
  capture.fileLimits.maxDataBytes = 640 * 4;
  std::optional<vesk::CaptureResult> ended;
  capture.onCaptureLost = [&](const vesk::CaptureResult& result) { ended = result; };
  capture.start(std::nullopt);
  for (int cycle = 0; cycle < 10; ++cycle) {
    audio.feedCycle(aggregate(), {std::vector<float>(160, 0.1f), std::vector<float>(320, 0.2f)});
  }
  audio.drain();
  loop.runPending();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(capture.isRecording());
  expectNothingLeft();
  EXPECT_EQ(platform::audio::AudioFile::openForReading(ended->url).length(), 640);
}

TEST_F(CaptureTest, RecordingsStartedInTheSameSecondGetTheirOwnFiles) {
  capture.start(std::nullopt);
  auto first = capture.stop();
  // The clock has not moved, so both recordings start from the same timestamp and the second must
  // take another name rather than overwrite the first.
  capture.start(std::nullopt);
  auto second = capture.stop();
  EXPECT_NE(first->url, second->url);
  EXPECT_TRUE(std::filesystem::exists(first->url));
  EXPECT_TRUE(std::filesystem::exists(second->url));
}

}  // namespace
