/*
 * Drives the microphone engine against a simulated audio system: which devices are listed, how
 * input of different rates and layouts becomes 16 kHz mono, and how the engine recovers when its
 * device or the audio server goes away. A test warms the engine up, opens a capture, feeds a
 * device and drains the audio system before it reads the level or the samples. Device loss reaches
 * the engine through the main loop, so those tests run the pending work first and then advance the
 * manual clock to the moment of the re-warm.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/MicCapture.hpp"
#include "apps/Vesk/shared/AudioInputDevices.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/capture/SimulatedAudioSystem.hpp"
#include "platform/system/MainLoop.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;
using platform::audio::capture::SimulatedAudioSystem;
using vesk::AudioInputDevices;
using vesk::MicCapture;
using vesk::MicCaptureError;

namespace {

// A 440 Hz tone lasting frames / rate seconds, so 48000 frames at 48000 Hz make one second and
// should come out as about 16000 samples.
std::vector<float> sine(std::size_t frames, double rate, float amplitude = 0.5f) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * i / rate));
  return out;
}

// Two inputs that differ in rate and channel count, with the mono one as the default. The engine
// is declared last because it refers to the loop and the audio system, and so it is destroyed
// before them.
class MicTest : public ::testing::Test {
 protected:
  platform::system::ManualClock clock;
  platform::system::MainLoop loop{clock};
  SimulatedAudioSystem audio;
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  platform::audio::capture::AudioObjectID builtIn = audio.addDevice(
      {.uid = "BuiltInMic", .name = "MacBook Pro Microphone", .inputBuffers = {1}, .sampleRate = 48000});
  platform::audio::capture::AudioObjectID usb =
      audio.addDevice({.uid = "USB-1", .name = "USB Mic", .inputBuffers = {2}, .sampleRate = 44100});
  MicCapture mic{loop, audio};

  void SetUp() override { audio.setDefaultInput(builtIn); }

  std::vector<float> capture(platform::audio::capture::AudioObjectID device, const std::vector<float>& mono) {
    mic.beginCapture();
    audio.feedMono(device, mono);
    audio.drain();
    return mic.endCapture().first;
  }
};

}  // namespace

// An input needs at least one input buffer, a readable uid and a readable name. Two devices may
// share a name, since the uid tells them apart, and looking one up by uid is case-sensitive.
TEST(AudioInputDevicesTest, ListsReadableInputDevicesOnly) {
  SimulatedAudioSystem audio;
  auto mic = audio.addDevice({.uid = "mic-1", .name = "Mic"});
  audio.addDevice({.uid = "spk", .name = "Speakers", .inputBuffers = {}});
  audio.addDevice({.uid = "no-uid", .name = "Broken", .uidReadable = false});
  audio.addDevice({.uid = "no-name", .name = "Broken", .nameReadable = false});
  auto twin = audio.addDevice({.uid = "mic-2", .name = "Mic"});
  auto list = AudioInputDevices::list(audio);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (vesk::AudioInputDevice{mic, "mic-1", "Mic"}));
  EXPECT_EQ(list[1].id, twin);
  EXPECT_FALSE(AudioInputDevices::device(audio, "spk"));
  EXPECT_FALSE(AudioInputDevices::device(audio, "MIC-1"));
  EXPECT_TRUE(AudioInputDevices::device(audio, "mic-2"));
  EXPECT_FALSE(AudioInputDevices::defaultInput(audio));
  audio.setDefaultInput(mic);
  EXPECT_EQ(AudioInputDevices::defaultInput(audio)->uid, "mic-1");
  // The default device is still set, but the same readability rule applies to it at the time of
  // the call, so it no longer counts.
  audio.device(mic)->nameReadable = false;
  EXPECT_FALSE(AudioInputDevices::defaultInput(audio));
}

TEST_F(MicTest, CapturesAsSixteenKilohertzMonoWithLevelAndFirstBuffer) {
  mic.warmUp(false);
  EXPECT_TRUE(mic.isWarm());
  EXPECT_EQ(mic.formatSummary(), "MacBook Pro Microphone — 48000 Hz, 1 ch -> 16000 Hz mono");

  audio.feedMono(builtIn, sine(4800, 48000));  // no capture open: ignored
  audio.drain();
  EXPECT_EQ(mic.currentLevel(), 0.0f);

  mic.beginCapture();
  auto pressedAt = clock.monotonicNow();
  // The manual clock moves only here, so the first buffer is stamped exactly 20 ms after the
  // press.
  clock.advance(20ms);
  audio.feedMono(builtIn, sine(48000, 48000, 0.5f));
  audio.drain();
  // The level follows the peak of the tone, 0.5; its root mean square would be about 0.35.
  EXPECT_NEAR(mic.currentLevel(), 0.5f, 0.01f);
  auto [samples, firstBufferAt] = mic.endCapture();
  EXPECT_EQ(mic.currentLevel(), 0.0f);
  // The resampler holds back a few hundred samples of filter delay for the next cycle.
  EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 600.0);
  // Stops the test before the optional is dereferenced when no buffer was seen.
  ASSERT_TRUE(firstBufferAt);
  EXPECT_EQ(*firstBufferAt - pressedAt, std::chrono::duration_cast<platform::system::Duration>(20ms));
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.5f, 0.05f);

  audio.feedMono(builtIn, sine(4800, 48000));  // idle cycles do not move the level
  audio.drain();
  EXPECT_EQ(mic.currentLevel(), 0.0f);
}

TEST_F(MicTest, MixesEveryChannelOfEveryBufferToTheMean) {
  auto split = audio.addDevice({.uid = "split", .name = "Split", .inputBuffers = {1, 1}, .sampleRate = 16000});
  // A changed pin is followed by another warm-up, which is what binds the engine to the new
  // device.
  mic.pinnedDeviceUID = "USB-1";
  mic.warmUp(false);
  EXPECT_EQ(mic.boundChannels(), 2);
  mic.beginCapture();
  std::vector<float> opposite;
  // Interleaves each sample with its negative, so the mean of the two channels is exactly zero.
  // Reading a single channel or adding up magnitudes would give a level above zero.
  for (float s : sine(1024, 44100)) opposite.insert(opposite.end(), {s, -s});
  audio.feedCycle(usb, {opposite});
  audio.drain();
  EXPECT_EQ(mic.currentLevel(), 0.0f);
  mic.endCapture();

  mic.pinnedDeviceUID = "split";
  mic.warmUp(false);
  mic.beginCapture();
  // Here the two channels arrive in separate buffers of unequal length. The mean is (0.8 + 0.2) /
  // 2 = 0.5, and only the first 200 frames exist in both buffers. The device already runs at 16000
  // Hz, so the rate adds no samples.
  audio.feedCycle(split, {std::vector<float>(300, 0.8f), std::vector<float>(200, 0.2f)});
  audio.drain();
  EXPECT_FLOAT_EQ(mic.currentLevel(), 0.5f);
  auto samples = mic.endCapture().first;
  EXPECT_LE(samples.size(), 200u);  // cut to the shorter buffer
}

TEST_F(MicTest, PinnedDeviceAbsentFallsBackToTheDefault) {
  mic.pinnedDeviceUID = "gone";
  mic.warmUp(false);
  EXPECT_TRUE(log.contains("pinned input device not present — using system default."));
  EXPECT_EQ(mic.activeDeviceName(), "MacBook Pro Microphone");
  // The fallback leaves the pin as the user set it; only the active device differs.
  EXPECT_EQ(mic.pinnedDeviceUID, "gone");
}

TEST_F(MicTest, WarmUpFailuresLeaveNothingRegistered) {
  audio.setDefaultInput(std::nullopt);
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message and throws again, so that EXPECT_THROW still sees
          // the exception and checks its type.
          mic.warmUp(false);
        } catch (const MicCaptureError& e) {
          EXPECT_STREQ(e.what(), "no usable input device (input format has 0 Hz / 0 channels)");
          throw;
        }
      },
      MicCaptureError);
  audio.setDefaultInput(builtIn);
  // Starting fails after the device was found usable, so warm-up has to undo what it had set up:
  // no proc may be left running and the engine must not report itself warm.
  audio.startStatus = -50;
  try {
    mic.warmUp(false);
    FAIL();
  } catch (const MicCaptureError& e) {
    EXPECT_STREQ(e.what(), "AudioDeviceStart failed: OSStatus -50");
  }
  EXPECT_FALSE(mic.isWarm());
  EXPECT_EQ(audio.runningProcCount(), 0u);
  // Each fault is cleared before the next is tried, so every failure has a single cause. The last
  // one is a default device that exists but reports a rate of 0 Hz.
  audio.startStatus = 0;
  audio.createIOProcStatus = 1852797029;
  EXPECT_THROW(mic.warmUp(false), MicCaptureError);
  audio.device(builtIn)->sampleRate = 0;
  audio.createIOProcStatus = 0;
  EXPECT_THROW(mic.warmUp(false), MicCaptureError);
}

// The loss is handled in two steps: the notice arrives through the loop, and the re-warm follows
// one second later. Until then the engine still names the lost device.
TEST_F(MicTest, DeviceLossRewarmsOnceOntoTheDefaultAfterASecond) {
  mic.pinnedDeviceUID = "USB-1";
  mic.warmUp(false);
  EXPECT_EQ(mic.activeDeviceName(), "USB Mic");
  audio.removeDevice(usb);
  loop.runPending();
  EXPECT_TRUE(log.contains("mic: input device 'USB Mic' disappeared — re-warming in 1 s."));
  audio.restartServer();  // a second request within the second is dropped
  loop.runPending();
  loop.advance(999ms);
  EXPECT_EQ(mic.activeDeviceName(), "USB Mic");
  loop.advance(1ms);
  EXPECT_TRUE(mic.isWarm());
  EXPECT_EQ(mic.activeDeviceName(), "MacBook Pro Microphone");
  EXPECT_TRUE(log.anyContains("mic: input device lost — re-warmed onto fallback 'MacBook Pro Microphone' in "));
  EXPECT_EQ(mic.pinnedDeviceUID, "USB-1");
  // A single proc and a single liveness listener show that the old registrations were released and
  // that the dropped request did not warm the engine a second time.
  EXPECT_EQ(audio.runningProcCount(), 1u);
  EXPECT_EQ(audio.aliveListenerCount(), 1u);
}

TEST_F(MicTest, TeardownCancelsAPendingRewarm) {
  mic.warmUp(false);
  audio.restartServer();
  // Lets the restart notice schedule its re-warm, so that teardown has a pending one to cancel.
  // The two seconds that follow go past the moment it was due.
  loop.runPending();
  mic.teardown();
  loop.advance(2s);
  EXPECT_FALSE(mic.isWarm());
  EXPECT_EQ(audio.runningProcCount(), 0u);
  EXPECT_EQ(audio.aliveListenerCount(), 0u);
}

TEST_F(MicTest, FailedRewarmIsLogged) {
  mic.warmUp(false);
  audio.restartServer();
  loop.runPending();
  // Set after the first warm-up succeeded and before the second has passed, so only the re-warm
  // meets the failure.
  audio.startStatus = -10;
  loop.advance(1s);
  EXPECT_FALSE(mic.isWarm());
  EXPECT_TRUE(
      log.contains("mic: re-warm after 'audio server restarted' FAILED: AudioDeviceStart failed: OSStatus -10 — "
                   "looking for an input every 2 s until one can be used."));
}

// The only input goes; one comes back (loaded again, or plugged in) and becomes the
// default: the engine finds it by itself, its problem goes, and the log says so.
TEST_F(MicTest, AnInputThatComesBackAfterAFailedRewarmIsWarmedOntoWithinTwoSeconds) {
  // Counts changes of the problem, not attempts: one when it appears and one when it goes.
  int problemChanges = 0;
  mic.onProblemChange = [&] { ++problemChanges; };
  mic.warmUp(false);
  // The unbound device goes first, so that no fallback is left when the bound one disappears.
  audio.removeDevice(usb);
  audio.removeDevice(builtIn);
  loop.runPending();
  loop.advance(1s);
  ASSERT_FALSE(mic.isWarm());
  ASSERT_TRUE(mic.problem());
  EXPECT_EQ(problemChanges, 1);
  // Ten seconds cover several looks at the 2 s interval, and none of them may report the same
  // problem again.
  loop.advance(10s);  // nothing to find: nothing more is said
  EXPECT_EQ(problemChanges, 1);
  EXPECT_FALSE(log.anyContains("can be used again"));

  const auto back = audio.addDevice({.uid = "pipe", .name = "Pipe Mic", .inputBuffers = {1}, .sampleRate = 16000});
  audio.setDefaultInput(back);
  loop.advance(2s);
  EXPECT_TRUE(mic.isWarm());
  EXPECT_EQ(mic.activeDeviceName(), "Pipe Mic");
  EXPECT_FALSE(mic.problem());
  EXPECT_EQ(problemChanges, 2);
  EXPECT_TRUE(log.anyContains("mic: an input can be used again — warmed onto 'Pipe Mic' in "));
  EXPECT_EQ(audio.runningProcCount(), 1u);
  // Further looks could warm the engine again, so the proc count and the number of problem changes
  // must both stand still.
  loop.advance(10s);  // found: the looking stops
  EXPECT_EQ(audio.runningProcCount(), 1u);
  EXPECT_EQ(problemChanges, 2);
}

// Both listeners only serve recovery, so failing to install them costs a warning each while the
// engine still becomes warm.
TEST_F(MicTest, ListenerInstallFailuresAreToleratedAndLogged) {
  audio.restartListenerStatus = 7;
  audio.aliveListenerStatus = 8;
  mic.warmUp(false);
  EXPECT_TRUE(mic.isWarm());
  EXPECT_TRUE(
      log.contains("mic: WARNING — could not install the audio-server restart listener (OSStatus 7); a "
                   "coreaudiod restart will require a manual re-warm."));
  EXPECT_TRUE(log.contains("mic: WARNING — could not watch device liveness (OSStatus 8)."));
}

// Writes half a second of sound, 24000 frames at 48000 Hz, and expects about 24000 / 3 = 8000
// samples back. The tolerance of 600 leaves room for what the resampler holds back.
TEST_F(MicTest, FeedsAWavFile) {
  vesk::testing::TempDir dir;
  auto path = dir / "speech.wav";
  {
    auto file = platform::audio::AudioFile::createForWriting(path, {.sampleRate = 48000, .channelCount = 1});
    auto block = platform::audio::AudioPCMBuffer::create(platform::audio::AudioFormat::standard(48000, 1), 24000);
    auto wave = sine(24000, 48000, 0.25f);
    std::copy(wave.begin(), wave.end(), block->floatChannelData()[0]);
    block->setFrameLength(24000);
    file.write(*block);
    // The file is closed before it is fed to the device, so the reader finds it complete.
    file.close();
  }
  mic.warmUp(false);
  mic.beginCapture();
  audio.feedFile(builtIn, path);
  audio.drain();
  auto samples = mic.endCapture().first;
  EXPECT_NEAR(static_cast<double>(samples.size()), 8000.0, 600.0);
}
