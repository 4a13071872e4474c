#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "platform/system/ChildProcess.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

namespace platform::system {
namespace {

using namespace std::chrono_literals;

ChildProcessResult runShell(const std::string& script, ChildProcessLaunch launch = {}) {
  launch.executable = "/bin/sh";
  launch.arguments = {"-c", script};
  auto result = runChildProcess(launch);
  if (!result) ADD_FAILURE() << result.error().description;
  return result.value_or(ChildProcessResult{});
}

TEST(ChildProcessTest, CollectsBothOutputsWhileTheChildFillsEitherPipe) {
  // 400 kB on standard error before anything on standard output: a reader that waited
  // for standard output first would never see the child end.
  const auto result = runShell("head -c 400000 /dev/zero | tr '\\0' e >&2; echo done; exit 3");
  EXPECT_EQ(result.terminationStatus, 3);
  EXPECT_FALSE(result.exitedBySignal);
  EXPECT_EQ(result.standardOutput, "done\n");
  EXPECT_EQ(result.standardError, std::string(400000, 'e'));
}

TEST(ChildProcessTest, WritesTheInputThenClosesIt) {
  ChildProcessLaunch launch;
  launch.input = std::string(1 << 20, 'x');  // more than a pipe holds: written while the echo is read
  const auto echoed = runShell("cat", launch);
  EXPECT_EQ(echoed.standardOutput.size(), std::size_t{1} << 20);
  EXPECT_EQ(echoed.terminationStatus, 0);

  // Without input the child reads end of file at once.
  EXPECT_EQ(runShell("cat; echo end").standardOutput, "end\n");
}

TEST(ChildProcessTest, InputToAChildThatClosedItIsDroppedQuietly) {
  ChildProcessLaunch launch;
  launch.input = std::string(1 << 20, 'x');
  const auto result = runShell("exec 0<&-; sleep 0.2; echo still here", launch);
  EXPECT_EQ(result.standardOutput, "still here\n");
  EXPECT_EQ(result.terminationStatus, 0);
}

TEST(ChildProcessTest, ReportsTheSignalThatEndedTheChild) {
  const auto result = runShell("kill -TERM $$");
  EXPECT_TRUE(result.exitedBySignal);
  EXPECT_EQ(result.terminationStatus, 15);
}

TEST(ChildProcessTest, TheChildInheritsNoOtherDescriptor) {
  const int held = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(held, 0);
  const auto result = runShell("[ -e /proc/$$/fd/" + std::to_string(held) + " ] && echo leaked; echo done");
  ::close(held);
  EXPECT_EQ(result.standardOutput, "done\n");
}

TEST(ChildProcessTest, RunsInTheGivenWorkingFolder) {
  vesk::testing::TempDir folder;
  ChildProcessLaunch launch;
  launch.workingDirectory = folder.path();
  EXPECT_EQ(runShell("pwd -P", launch).standardOutput, std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST(ChildProcessTest, AMissingProgramIsAStartError) {
  ChildProcessLaunch launch;
  launch.executable = "/nonexistent/program";
  const auto result = runChildProcess(launch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description, "No such file or directory");
}

TEST(ChildProcessTest, TheTimeLimitKillsTheChildEvenWhileItsOwnChildHoldsThePipes) {
  vesk::testing::TempDir folder;
  const auto sleeper = folder.path() / "sleeper";
  ChildProcessLaunch launch;
  // The run lasts this long: room for a loaded machine to start the shell and its sleep.
  launch.timeLimit = 10s;
  // The shell waits for `sleep`, which keeps both pipes open after the shell is killed:
  // the run ends at the limit all the same, while the sleep still runs.
  const auto result =
      runShell("echo started; sleep 120 & echo $! > '" + sleeper.string() + "'; wait; echo late", launch);
  EXPECT_TRUE(result.timedOut);
  EXPECT_TRUE(result.exitedBySignal);
  EXPECT_EQ(result.terminationStatus, 9);
  EXPECT_EQ(result.standardOutput, "started\n");
  std::ifstream sleeperFile(sleeper);
  pid_t sleeping = 0;
  ASSERT_TRUE(sleeperFile >> sleeping);
  EXPECT_EQ(::kill(sleeping, 0), 0) << "the run waited for the sleep";
  ::kill(sleeping, SIGKILL);

  // A child that ends in time is left alone.
  launch.timeLimit = vesk::testing::patience;
  const auto quick = runShell("echo quick", launch);
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.standardOutput, "quick\n");
}

TEST(ChildProcessTest, AStopRequestKillsTheChild) {
  std::stop_source stop;
  ChildProcessLaunch launch;
  launch.stopToken = stop.get_token();
  std::jthread owner([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // Only the stop ends the sleep early; it ends killed, by signal 9.
  const auto result = runShell("exec sleep 120", launch);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.terminationStatus, 9);

  // Stopped before it started: killed at once.
  EXPECT_TRUE(runShell("exec sleep 120", launch).stopped);
}

}  // namespace
}  // namespace platform::system
