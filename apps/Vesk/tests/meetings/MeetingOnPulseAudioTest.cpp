// A meeting recorded for real: a PulseAudio daemon of the test's own (a null sink
// and a pipe source for the microphone), a tone played into the sink and another
// spoken into the microphone, the controller as the program has it, processing on
// stand-in models, the store's C interface over a real database, and vesk-mcp
// listing the meeting.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/meetings/MeetingController.hpp"
#include "apps/Vesk/shared/DateFormatting.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/capture/PulseAudioSystem.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;

namespace {

constexpr double micTone = 440, systemTone = 1000;

std::vector<float> tone(double frequency, double seconds, double rate = 16000, float amplitude = 0.4f) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / rate));
  }
  return samples;
}

// The strength of one frequency in a signal (Goertzel), per sample.
double strength(const std::vector<float>& signal, double frequency, double rate = 16000) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double previous = 0, beforePrevious = 0;
  for (float x : signal) {
    const double current = x + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return std::sqrt(std::max(power, 0.0)) / static_cast<double>(signal.size());
}

void writeTone(const std::filesystem::path& path, double frequency, double seconds) {
  auto file = platform::audio::AudioFile::createForWriting(path, {});
  auto samples = tone(frequency, seconds);
  auto buffer = platform::audio::AudioPCMBuffer::create(platform::audio::AudioFormat::standard(16000, 1),
                                                        static_cast<platform::audio::AudioFrameCount>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(buffer->frameCapacity());
  file.write(*buffer);
}

// A home of the test's own (nothing downloads: offline), a PulseAudio daemon with
// the backend connected to it, and the controller on the system clock's main loop.
// The store is whatever `store` holds when the controller asks.
class MeetingOnPulseAudio : public ::testing::Test {
 protected:
  vesk::testing::TempDir dir;
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  bool homeSet = [this] {
    setenv("HOME", (dir / "home").c_str(), 1);
    corvane::ModelHub::setOfflineMode(true);
    return true;
  }();
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  vesk::testing::PulseDaemon pulse{16000};
  platform::audio::capture::PulseAudioSystem audio{"Vesk test"};
  platform::system::MainLoop loop;
  platform::system::Preferences preferences{"com.vesk.app", dir / "preferences"};
  vesk::VeskPaths paths = vesk::VeskPaths::standard();
  std::shared_ptr<vesk::VeskStoreProtocol> store;
  std::unique_ptr<vesk::MeetingController> controller;

  void SetUp() override {
    ASSERT_TRUE(audio.isConnected());
    controller =
        std::make_unique<vesk::MeetingController>(loop, audio, preferences, paths.recordings, [this] { return store; });
    loop.runPending();
  }
  void TearDown() override {
    controller.reset();
    corvane::ModelHub::setOfflineMode(false);
    setenv("HOME", savedHome.c_str(), 1);
  }
  std::vector<std::filesystem::path> recordings() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(paths.recordings)) {
      if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    return files;
  }
  // Waits until the recording holds `seconds` of stereo frames (written as they are
  // paired, the header refreshed later): false when it does not within the patience.
  bool waitForRecorded(double seconds) const {
    const auto bytes = 44 + static_cast<std::uintmax_t>(seconds * 16000) * 4;
    return vesk::testing::waitFor([&] {
      const auto files = recordings();
      std::error_code error;
      return files.size() == 1 && std::filesystem::file_size(files[0], error) >= bytes;
    });
  }
};

TEST_F(MeetingOnPulseAudio, ARecordedMeetingIsProcessedStoredAndListedByTheServer) {
  corvane::standin::diarizer::writeModels(corvane::DiarizerModels::defaultModelsDirectory());
  corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                  {"\u2581hello", "\u2581there"});
  std::filesystem::create_directories(paths.store.parent_path());
  store = vesk::VeskStore::open(paths.store.string());

  const auto before = std::chrono::system_clock::now();
  controller->startRecording();
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(controller->state().isRecording()) << log.lines().back();
  EXPECT_TRUE(log.anyContains("[testsink], mic ")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.anyContains("[testmic]"));

  // System audio: a tone file played into the sink; the microphone: another tone,
  // written as a microphone would deliver it, a little at a time.
  auto played = dir / "system.wav";
  writeTone(played, systemTone, 3);
  vesk::testing::BackgroundProcess player({"paplay", "--device=testsink", played.string()}, dir / "paplay.log");
  const auto mic = tone(micTone, 3);
  for (std::size_t at = 0; at < mic.size(); at += 800) {
    pulse.feed({mic.begin() + static_cast<std::ptrdiff_t>(at), mic.begin() + static_cast<std::ptrdiff_t>(at + 800)});
    std::this_thread::sleep_for(50ms);
    loop.runPending();
  }
  player.waitForExit();
  controller->stopRecording();
  ASSERT_TRUE(loop.runUntil([&] { return controller->processingCount() == 0; }));

  // The file: named by its start, 16-bit stereo at 16 kHz, microphone left, system right.
  const auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  const auto name = files[0].filename().string();
  EXPECT_TRUE(name.ends_with("Z.wav")) << name;
  EXPECT_EQ(name.find(':'), std::string::npos);
  auto started = vesk::parseInternetDateTime(name.substr(0, 13) + ":" + name.substr(14, 2) + ":" + name.substr(17, 3));
  ASSERT_TRUE(started) << name;
  // Named in whole seconds by when it started, between the call and its return.
  EXPECT_GE(*started, std::chrono::floor<std::chrono::seconds>(before)) << name;
  EXPECT_LE(*started, after) << name;
  std::ifstream raw(files[0], std::ios::binary);
  std::vector<unsigned char> header(44);
  raw.read(reinterpret_cast<char*>(header.data()), 44);
  EXPECT_EQ(header[20] | header[21] << 8, 1);  // PCM
  EXPECT_EQ(header[22] | header[23] << 8, 2);  // channels
  EXPECT_EQ(header[24] | header[25] << 8 | header[26] << 16, 16000);
  EXPECT_EQ(header[34] | header[35] << 8, 16);  // bits

  auto file = platform::audio::AudioFile::openForReading(files[0]);
  ASSERT_GT(file.length(), 16000 * 2);
  auto block = platform::audio::AudioPCMBuffer::create(file.processingFormat(),
                                                       static_cast<platform::audio::AudioFrameCount>(file.length()));
  file.read(*block);
  std::vector<float> left(block->floatChannelData()[0], block->floatChannelData()[0] + block->frameLength());
  std::vector<float> right(block->floatChannelData()[1], block->floatChannelData()[1] + block->frameLength());
  EXPECT_GT(strength(left, micTone), 10 * strength(left, systemTone));
  EXPECT_GT(strength(right, systemTone), 10 * strength(right, micTone));
  EXPECT_GT(strength(left, micTone), 0.02);
  EXPECT_GT(strength(right, systemTone), 0.02);

  // Stored with speakers, segments and turns.
  auto meetings = store->recentMeetings(10);
  ASSERT_EQ(meetings.size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(meetings[0].audioPath, files[0].string());
  EXPECT_GE(meetings[0].segmentCount, 1);
  EXPECT_GE(meetings[0].speakerCount, 1);
  EXPECT_NE(store->meetingTranscript(meetings[0].id).find("SPEAKER_00: hello"), std::string::npos);

  // vesk-mcp lists it.
  const std::string requests =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"recent_meetings","arguments":{}}})"
      "\n";
  std::ofstream(dir / "requests.jsonl") << requests;
  // Its input stays open until the answer to the tool call is out (a minute at most).
  const auto answers = (dir / "answers.jsonl").string();
  std::string output;
  vesk::testing::runProgram({"sh", "-c",
                             "(cat \"$1\"; i=0; until grep -q '\"id\":2' \"$2\" || [ $i -ge 1200 ]; do sleep 0.05; "
                             "i=$((i + 1)); done) | \"$3\" > \"$2\"; cat \"$2\"",
                             "sh", (dir / "requests.jsonl").string(), answers, VESK_MCP_BINARY},
                            &output);
  EXPECT_NE(output.find("1 meeting(s), newest first"), std::string::npos) << output;
  EXPECT_NE(output.find(*meetings[0].title), std::string::npos) << output;
}

}  // namespace

namespace {

// The server going away mid-meeting ends the recording with its partial file,
// which is processed like a stopped one; a microphone unplugged before that only
// silences its channel.
// No store and no models here: the outcome is in the log.
TEST_F(MeetingOnPulseAudio, AServerRestartEndsTheRecordingAndTheMicrophoneCanGo) {
  controller->startRecording();
  ASSERT_TRUE(controller->state().isRecording());
  writeTone(dir / "system.wav", systemTone, 4);
  vesk::testing::BackgroundProcess player({"paplay", "--device=testsink", (dir / "system.wav").string()},
                                          dir / "paplay.log");
  pulse.feed(tone(micTone, 0.5));
  ASSERT_TRUE(waitForRecorded(0.5));  // the microphone's half second, paired with system audio
  ASSERT_EQ(pulse.pactl({"unload-module", "module-pipe-source"}), 0);
  // System audio only: the microphone is paired with silence once it has been quiet a while.
  ASSERT_TRUE(waitForRecorded(1.25));
  loop.runPending();
  EXPECT_TRUE(controller->state().isRecording());

  pulse.stop();
  pulse.start();
  ASSERT_TRUE(loop.runUntil([&] { return !controller->state().isRecording(); }));
  ASSERT_TRUE(loop.runUntil([&] { return controller->processingCount() == 0; }));
  EXPECT_TRUE(
      log.contains("meeting: audio server restarted — the tap/aggregate device are gone; finalizing the file."));
  EXPECT_TRUE(log.anyContains("meeting: capture lost — peaks mic 0.4000, system 0.4"));
  EXPECT_TRUE(log.anyContains("meeting: processing FAILED ("));
  const auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(files[0].string() + ".processing"));  // still owed
  // Half a second of microphone, then system audio alone for more than a second.
  EXPECT_GT(platform::audio::AudioFile::openForReading(files[0]).length(), 16000);
}

}  // namespace
