// The PulseAudio backend against a daemon of the test's own: a null sink and a
// pipe source that carries exactly the samples the test writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/audio/capture/PulseAudioSystem.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/SerialQueue.hpp"
#include "tests/support/DesktopServices.hpp"

using namespace std::chrono_literals;
using platform::audio::capture::AudioBuffer;
using platform::audio::capture::AudioObjectID;
using platform::audio::capture::MicrophonePermission;
using platform::audio::capture::PulseAudioSystem;

namespace {

// Gives each test a daemon, a client and a loop of its own. The daemon is declared before the
// audio system, so it is up when the client is built and is destroyed after it.
class PulseAudioSystemTest : public ::testing::Test {
 protected:
  std::optional<AudioObjectID> byUID(const std::string& uid) {
    // Asks for the device list anew on each call, so it sees devices that came or went since the
    // last one.
    for (auto id : audio.devices()) {
      if (audio.deviceUID(id) == uid) return id;
    }
    return std::nullopt;
  }

  vesk::testing::PulseDaemon daemon;
  PulseAudioSystem audio;
  platform::system::MainLoop loop;
};

}  // namespace

TEST_F(PulseAudioSystemTest, DevicesAreTheServersSourcesAndSinksWithoutMonitors) {
  ASSERT_TRUE(audio.isConnected());
  EXPECT_EQ(audio.microphonePermission(), MicrophonePermission::authorized);
  auto mic = byUID("testmic");
  auto sink = byUID("testsink");
  ASSERT_TRUE(mic && sink);
  EXPECT_FALSE(byUID("testsink.monitor"));
  EXPECT_EQ(audio.defaultInputDevice(), mic);
  EXPECT_EQ(audio.inputStreamCount(*mic), 1u);
  EXPECT_EQ(audio.inputStreamChannels(*mic), std::vector<std::uint32_t>{1});
  EXPECT_EQ(audio.nominalSampleRate(*mic), 16000.0);
  EXPECT_FALSE(audio.deviceName(*mic).value_or("").empty());
  // An output is a known device with zero input streams, which differs from the empty optional of
  // an unknown id.
  EXPECT_EQ(audio.inputStreamCount(*sink), 0u);
  EXPECT_EQ(audio.isAlive(*mic), true);

  // A device plugged in shows at the next read, and ids stay what they were.
  ASSERT_EQ(daemon.pactl({"load-module", "module-null-source", "source_name=second", "description=Second"}), 0);
  auto second = byUID("second");
  ASSERT_TRUE(second);
  EXPECT_EQ(audio.deviceName(*second), "Second");
  EXPECT_EQ(byUID("testmic"), mic);
  EXPECT_EQ(audio.defaultInputDevice(), mic);
}

TEST_F(PulseAudioSystemTest, CaptureHandsTheSourcesSamplesToTheQueueUnchanged) {
  auto mic = audio.defaultInputDevice();
  ASSERT_TRUE(mic);
  platform::system::SerialQueue queue("vesk.mic.io");
  std::mutex mutex;
  std::vector<float> captured;
  // Set from the queue's thread and read by the test's, hence atomic; the captured samples are
  // shared the same way under the mutex.
  std::atomic<bool> offQueue = false;
  platform::audio::capture::IOProcID proc = 0;
  ASSERT_EQ(audio.createIOProc(
                *mic, queue,
                [&](const std::vector<AudioBuffer>& input) {
                  if (!queue.isCurrent()) offQueue = true;
                  std::lock_guard lock(mutex);
                  for (const auto& buffer : input) {
                    ASSERT_EQ(buffer.channelCount, 1u);
                    captured.insert(captured.end(), buffer.data, buffer.data + buffer.byteSize / sizeof(float));
                  }
                },
                proc),
            0);
  ASSERT_EQ(audio.start(*mic, proc), 0);
  // Values beyond full scale too: nothing on the way converts or clips them.
  std::vector<float> samples(16000);
  // Cycles through -2.5 to 3.5 in steps of one. A float holds these values exactly, so the
  // captured audio can be compared for equality without a tolerance.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 7) - 2.5f;
  daemon.feed(samples);
  auto count = [&] {
    std::lock_guard lock(mutex);
    return captured.size();
  };
  // Polls until everything has arrived or the deadline passes. Running out of time is not reported
  // here; it shows as a difference in the comparison below.
  for (auto deadline = std::chrono::steady_clock::now() + vesk::testing::patience;
       count() < samples.size() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(audio.stop(*mic, proc), 0);
  // Stopping may leave callbacks already queued. The empty block runs after them, so none is still
  // adding samples when the comparison starts.
  queue.sync([] {});
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(captured, samples);
  }
  EXPECT_FALSE(offQueue);

  // Stopped: what the source carries now reaches nobody.
  daemon.feed(std::vector<float>(1600, 0.5f));
  // 1600 samples are 100 ms of audio at 16000 Hz, so 200 ms gives them time to show up if capture
  // were still running.
  std::this_thread::sleep_for(200ms);
  queue.sync([] {});
  EXPECT_EQ(count(), samples.size());
  EXPECT_EQ(audio.destroyIOProc(*mic, proc), 0);
  // A destroyed procedure's id is no longer accepted.
  EXPECT_NE(audio.start(*mic, proc), 0);
}

TEST_F(PulseAudioSystemTest, ARemovedSourceTellsItsAliveListenerAndOutputsCannotCapture) {
  ASSERT_EQ(daemon.pactl({"load-module", "module-null-source", "source_name=unplugged"}), 0);
  auto unplugged = byUID("unplugged");
  ASSERT_TRUE(unplugged);
  bool told = false;
  platform::audio::capture::ListenerID listener = 0;
  ASSERT_EQ(audio.addDeviceAliveListener(
                *unplugged, loop, [&] { told = true; }, listener),
            0);
  ASSERT_EQ(daemon.pactl({"unload-module", "module-null-source"}), 0);
  // The callback is delivered through the loop, so it can only arrive while the loop is being run.
  ASSERT_TRUE(loop.runUntil([&] { return told; }));
  // A device that was known and has gone answers false, while its UID is no longer available at
  // all.
  EXPECT_EQ(audio.isAlive(*unplugged), false);
  EXPECT_FALSE(audio.deviceUID(*unplugged));
  EXPECT_FALSE(byUID("unplugged"));

  platform::system::SerialQueue queue("vesk.mic.io");
  platform::audio::capture::IOProcID proc = 0;
  EXPECT_EQ(audio.createIOProc(
                *unplugged, queue, [](const auto&) {}, proc),
            PulseAudioSystem::unknownDevice);
  // The sink exists, yet it gets the same status as a device that is gone, since it has no input
  // to capture.
  EXPECT_EQ(audio.createIOProc(
                *byUID("testsink"), queue, [](const auto&) {}, proc),
            PulseAudioSystem::unknownDevice);
}

TEST_F(PulseAudioSystemTest, AServerThatComesBackTellsTheRestartListeners) {
  auto mic = byUID("testmic");
  int restarts = 0;
  platform::audio::capture::ListenerID listener = 0;
  ASSERT_EQ(audio.addServiceRestartListener(
                loop, [&] { ++restarts; }, listener),
            0);
  daemon.stop();
  // The lost connection is noticed while the loop runs, so the checks that follow have to wait for
  // it.
  ASSERT_TRUE(loop.runUntil([&] { return !audio.isConnected(); }));
  EXPECT_EQ(audio.microphonePermission(), MicrophonePermission::denied);
  EXPECT_TRUE(audio.devices().empty());
  // This tests the optional itself: one holding false would count as true here and fail.
  EXPECT_FALSE(audio.isAlive(*mic));  // unknown while nobody answers

  daemon.start();
  ASSERT_TRUE(loop.runUntil([&] { return restarts == 1; }));
  // The microphone keeps its id across the restart, so ids held by callers stay usable.
  EXPECT_EQ(audio.defaultInputDevice(), mic);
}

namespace {

// Alive and not a zombie waiting for a reaper that never comes.
bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The state letter follows the command name, which stands in parentheses and may contain some
  // itself, hence the search for the last one. In "42 (pulseaudio) S 1" it is the S two places on.
  // A process that is gone has no such file, so the text is empty and the answer is false.
  const auto state = text.rfind(')');
  return state != std::string::npos && state + 2 < text.size() && text[state + 2] != 'Z';
}

}  // namespace

// A test killed with SIGKILL runs no destructor: its daemon must end with it all the same.
TEST(PulseDaemonLifetime, TheDaemonOfAKilledTestEndsWithIt) {
  int report[2];
  // Close-on-exec keeps the pipe out of programs the child starts. A daemon holding the write end
  // would keep the read below from seeing the end of the pipe.
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  // The child plays the test to be killed: it starts a daemon, reports its process id and address,
  // and then sleeps so that the daemon's destructor is never reached.
  if (test == 0) {
    close(report[0]);
    vesk::testing::PulseDaemon daemon;
    const std::string line = std::to_string(daemon.pid()) + " " + daemon.server() + "\n";
    // Leaves at once, without running the exit handlers the child inherited from the test program.
    if (write(report[1], line.data(), line.size()) < 0) _exit(1);
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies early ends the read loop
  // instead of blocking it.
  close(report[1]);
  std::string line;
  char buffer[512];
  // A pipe may deliver the line in pieces, so reading goes on until the newline or the end of the
  // pipe.
  for (ssize_t n; line.find('\n') == std::string::npos && (n = read(report[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(report[0]);
  std::istringstream fields(line);
  pid_t daemon = -1;
  std::string server;
  fields >> daemon >> server;
  // An empty or broken report leaves -1 or 0 here. Stopping now also keeps such a number away from
  // the kill call below, where it would address a whole group of processes.
  ASSERT_GT(daemon, 0) << "the daemon did not start";
  ASSERT_TRUE(processRuns(daemon));

  kill(test, SIGKILL);
  // Reaps the child. The daemon is not a direct child of this process and cannot be waited for
  // like this, so its end is polled for through /proc.
  waitpid(test, nullptr, 0);
  const auto deadline = std::chrono::steady_clock::now() + vesk::testing::patience;
  while (processRuns(daemon) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  const bool ended = !processRuns(daemon);
  // Even when the test fails, no daemon is left running on the machine.
  if (!ended) kill(daemon, SIGKILL);
  EXPECT_TRUE(ended) << "pulseaudio " << daemon << " outlived its test";
  // The killed test could not remove its folder.
  std::error_code ignored;
  // Drops the "unix:" prefix and removes the folder around the socket: "unix:/tmp/x/native" leads
  // to "/tmp/x". A failed removal does not fail the test.
  std::filesystem::remove_all(std::filesystem::path(server.substr(std::string("unix:").size())).parent_path(), ignored);
}
