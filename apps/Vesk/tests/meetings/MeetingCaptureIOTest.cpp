#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/meetings/MeetingCaptureIO.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/system/Clock.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using platform::audio::capture::AudioBuffer;
using vesk::MeetingCaptureIO;

namespace {

AudioBuffer buffer(std::uint32_t channels, const std::vector<float>& samples) {
  return {channels, samples.data(), samples.size() * sizeof(float)};
}

// Both channels of a finished recording, as 16-bit values.
struct Channels {
  std::vector<int> mic, system;
};
Channels readBack(const std::filesystem::path& url) {
  auto file = platform::audio::AudioFile::openForReading(url);
  auto block = platform::audio::AudioPCMBuffer::create(file.processingFormat(),
                                                       static_cast<platform::audio::AudioFrameCount>(file.length()));
  Channels out;
  if (file.length() == 0) return out;
  file.read(*block);
  for (std::size_t i = 0; i < block->frameLength(); ++i) {
    out.mic.push_back(static_cast<int>(std::lround(block->floatChannelData()[0][i] * 32768)));
    out.system.push_back(static_cast<int>(std::lround(block->floatChannelData()[1][i] * 32768)));
  }
  return out;
}

class CaptureIOTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir dir;
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  std::filesystem::path url = dir / "meeting.wav";
  // At 16 kHz the converters pass samples through unchanged.
  MeetingCaptureIO io{url, 16000};
};

TEST(SampleValue, ClipsRoundsTowardZeroAndSilencesNonNumbers) {
  const std::vector<std::pair<float, int>> cases = {
      {1.0f, 32767},   {1.5f, 32767},   {0.5f, 16383}, {-0.5f, -16383},
      {-1.0f, -32767}, {-2.0f, -32767}, {0.00001f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (auto [x, expected] : cases) EXPECT_EQ(MeetingCaptureIO::sampleValue(x), expected) << x;
}

TEST_F(CaptureIOTest, MicGoesLeftSystemRightAndUnevenQueuesWait) {
  std::vector<float> mic(300, 0.25f), system(200, -0.5f);
  io.handleInput({buffer(1, mic), buffer(2, std::vector<float>(400, -0.5f))});
  EXPECT_EQ(io.framesWritten(), 200);
  EXPECT_EQ(io.micPipe().fifo().size(), 100u);
  auto summary = io.finish();
  EXPECT_EQ(summary.callbackCount, 1);
  EXPECT_EQ(summary.framesWritten, 300);
  EXPECT_FLOAT_EQ(summary.micPeak, 0.25f);
  EXPECT_FLOAT_EQ(summary.systemPeak, 0.5f);
  auto channels = readBack(url);
  ASSERT_EQ(channels.mic.size(), 300u);
  EXPECT_EQ(channels.mic[0], 8191);
  EXPECT_EQ(channels.system[0], -16383);
  // The mic's last 100 samples had no partner: silence.
  EXPECT_EQ(channels.mic[299], 8191);
  EXPECT_EQ(channels.system[299], 0);
}

TEST_F(CaptureIOTest, StereoInputIsMixedDownAndMetered) {
  std::vector<float> stereo = {0.5f, 0.3f, -0.2f, -0.4f};
  io.handleInput({buffer(2, stereo), buffer(2, stereo)});
  auto summary = io.finish();
  EXPECT_GE(summary.micPeak, 0.4f);
  auto channels = readBack(url);
  EXPECT_EQ(channels.mic, (std::vector<int>{static_cast<int>(0.4f * 32767), static_cast<int>(-0.3f * 32767)}));
}

TEST_F(CaptureIOTest, OneBufferIsSystemAudioWithASilentMicAndOneWarning) {
  std::vector<float> system(160, 0.5f);
  io.handleInput({buffer(2, std::vector<float>(320, 0.5f))});
  io.handleInput({buffer(2, std::vector<float>(320, 0.5f))});
  io.finish();
  auto channels = readBack(url);
  ASSERT_EQ(channels.system.size(), 320u);
  EXPECT_EQ(channels.system[10], 16383);
  EXPECT_EQ(std::count(channels.mic.begin(), channels.mic.end(), 0), 320);
  EXPECT_TRUE(log.contains("meeting: first IO callback buffers: #0: 2ch 1280B"));
  auto lines = log.lines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const auto& line) { return line.find("only one input buffer present") != std::string::npos; }),
      1);
}

TEST_F(CaptureIOTest, ThreeBuffersTakeTheFirstAndTheLast) {
  std::vector<float> mic(100, 0.1f), middle(100, 0.9f), system(100, -0.1f);
  io.handleInput({buffer(1, mic), buffer(1, middle), buffer(1, system)});
  auto summary = io.finish();
  EXPECT_FLOAT_EQ(summary.micPeak, 0.1f);
  EXPECT_FLOAT_EQ(summary.systemPeak, 0.1f);
  EXPECT_TRUE(log.contains("meeting: first IO callback buffers: #0: 1ch 400B  #1: 1ch 400B  #2: 1ch 400B"));
}

TEST_F(CaptureIOTest, EmptyBuffersAreCountedButNotFed) {
  std::vector<float> system(100, 0.2f);
  io.handleInput({});
  io.handleInput({AudioBuffer{0, system.data(), 400}, AudioBuffer{1, nullptr, 400}});
  EXPECT_EQ(io.callbackCount(), 1);
  EXPECT_EQ(io.systemPipe().fifo().size(), 0u);
  auto summary = io.finish();
  EXPECT_EQ(summary.framesWritten, 0);
  EXPECT_EQ(std::filesystem::file_size(url), 44u);
}

TEST_F(CaptureIOTest, NothingFedFinishesAsA44ByteFile) {
  auto summary = io.finish();
  EXPECT_EQ(summary.callbackCount, 0);
  EXPECT_EQ(summary.framesWritten, 0);
  EXPECT_EQ(summary.micPeak, 0.0f);
  EXPECT_EQ(summary.systemPeak, 0.0f);
  EXPECT_EQ(std::filesystem::file_size(url), 44u);
}

// One 10 ms block of each stream, as the sound server delivers them: each cycle
// carries one of the two. Block k of the microphone holds k / 1000 and block k of the
// system audio −k / 1000, so a frame whose two sides do not cancel is out of step.
class SeparateStreamsTest : public CaptureIOTest {
 protected:
  platform::system::ManualClock clock;
  MeetingCaptureIO io{dir / "streams.wav", 16000, {}, clock};
  int micBlock = 0, systemBlock = 0;
  void mic() { io.handleInput({buffer(1, std::vector<float>(160, micBlock++ / 1000.0f)), AudioBuffer{2, nullptr, 0}}); }
  void system() {
    io.handleInput({AudioBuffer{1, nullptr, 0}, buffer(2, std::vector<float>(320, -systemBlock++ / 1000.0f))});
  }
  void interleaved(int blocks) {
    for (int i = 0; i < blocks; ++i) {
      mic();
      system();
      clock.advance(std::chrono::milliseconds(10));
    }
  }
};

// After a stall, each stream's backlog comes whole before the other's: the channels
// stay in step and the file holds exactly the audio.
TEST_F(SeparateStreamsTest, AStallThatCatchesUpKeepsTheChannelsInStep) {
  interleaved(100);
  for (auto stall : {800, 1500}) {
    clock.advance(std::chrono::milliseconds(stall));
    const int blocks = stall / 10;
    for (int i = 0; i < blocks; ++i) mic();
    clock.advance(std::chrono::milliseconds(5));
    for (int i = 0; i < blocks; ++i) system();
    interleaved(100);
  }
  io.finish();
  const auto channels = readBack(dir / "streams.wav");
  ASSERT_EQ(channels.mic.size(), (100u + 80u + 100u + 150u + 100u) * 160u);
  for (std::size_t i = 0; i < channels.mic.size(); ++i) ASSERT_EQ(channels.mic[i], -channels.system[i]) << i;
}

// A channel that falls silent for good is paired with silence once the other has
// delivered alone for a second: no queue grows, and a stream that comes back is in
// step with the other's audio from then on.
TEST_F(SeparateStreamsTest, AChannelThatStopsDeliveringIsPairedWithSilence) {
  interleaved(50);
  EXPECT_EQ(io.framesWritten(), 8000);
  for (int i = 0; i < 1000; ++i) {  // 10 s of microphone alone
    mic();
    clock.advance(std::chrono::milliseconds(10));
    EXPECT_LE(io.micPipe().fifo().size(), 16000u + 160u);
  }
  interleaved(10);  // the system audio is back, a block after the microphone's
  io.finish();
  auto channels = readBack(dir / "streams.wav");
  ASSERT_EQ(channels.mic.size(), (50u + 1000u + 10u + 1u) * 160u);
  EXPECT_EQ(channels.system[160 * 49], -channels.mic[160 * 49]);
  EXPECT_EQ(channels.system[160 * 500], 0);
  EXPECT_EQ(channels.mic[160 * 500], static_cast<int>(500 / 1000.0f * 32767));
  EXPECT_EQ(channels.system[160 * 1051], -static_cast<int>(50 / 1000.0f * 32767));
}

// A burst of garbage from a device neither clicks nor poisons what follows.
TEST(CaptureIOConversion, NonNumbersAndHugeValuesAreTamed) {
  vesk::testing::TempDir dir;
  MeetingCaptureIO io(dir / "m.wav", 48000);
  std::vector<float> quiet(480, 0.01f);
  std::vector<float> garbage = quiet;
  garbage[100] = std::numeric_limits<float>::quiet_NaN();
  garbage[200] = std::numeric_limits<float>::infinity();
  garbage[300] = 1e30f;
  io.handleInput({buffer(1, quiet), buffer(1, quiet)});
  io.handleInput({buffer(1, garbage), buffer(1, quiet)});
  for (int i = 0; i < 20; ++i) io.handleInput({buffer(1, quiet), buffer(1, quiet)});
  auto summary = io.finish();
  EXPECT_LE(summary.micPeak, 1.0f);
  auto channels = readBack(dir / "m.wav");
  ASSERT_GT(channels.mic.size(), 2500u);
  // Well after the burst the channel is back to its quiet level.
  for (std::size_t i = 1000; i < channels.mic.size() - 200; ++i) ASSERT_LT(std::abs(channels.mic[i]), 400) << i;
}

}  // namespace
