/*
 * Checks how a process ends on quit signals and on an exit deadline. The code under test ends the
 * process it runs in, so each scenario runs in a forked child that reports its progress as single
 * bytes over a pipe. The parent waits for a byte before it acts, since a signal sent too early
 * would meet the child before its set-up is done, and then reads how the child ended through
 * waitForExit().
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "platform/system/ExitDeadline.hpp"
#include "platform/system/QuitSignals.hpp"
#include "tests/support/Patience.hpp"

namespace platform::system {
namespace {

using namespace std::chrono_literals;
using vesk::testing::patience;

// A child process that runs `body`, and a pipe on which it reports single bytes.
class Child {
 public:
  template <class Body>
  explicit Child(Body body) {
    if (::pipe(report_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report_[0]);
      // Only the child runs the body. When it returns, _exit ends the child with status 0, so it
      // neither goes on with the remaining tests nor runs the test program's exit handlers.
      body(report_[1]);
      ::_exit(0);
    }
    ::close(report_[1]);
  }
  ~Child() {
    // A set status means the child was already reaped and its pid may belong to another process,
    // so it is signalled only while unset. Waiting after the kill leaves no zombie.
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(report_[0]);
  }

  // The next byte the child reports, waiting at most `limit`.
  std::optional<char> report(std::chrono::milliseconds limit) const {
    pollfd ready{report_[0], POLLIN, 0};
    // A timeout, a poll error and a pipe the child closed without writing all come out as nullopt.
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char byte = 0;
    if (::read(report_[0], &byte, 1) != 1) return std::nullopt;
    return byte;
  }
  // waitpid has no time limit, so this asks every 10 ms without blocking. The status is stored
  // because a child can be reaped only once; later calls return it at once.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
      else
        std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  void signal(int number) const { ::kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  std::optional<int> status_;
};

void send(int fd, char byte) { [[maybe_unused]] auto written = ::write(fd, &byte, 1); }

TEST(QuitSignalsTest, TheFirstSignalAsksToQuitAndTheSecondEndsTheProcess) {
  // The mixed pairs show that the two signals count together: SIGINT followed by SIGTERM ends the
  // process just as SIGTERM twice does.
  for (auto [first, second] : {std::pair{SIGTERM, SIGTERM}, std::pair{SIGINT, SIGTERM}, std::pair{SIGTERM, SIGINT}}) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    // A program whose quit never gets anywhere: the request is only reported.
    Child child([](int report) {
      QuitSignals signals([report] { send(report, 'q'); });
      send(report, signals.installed() ? 'r' : 'f');
      for (;;) ::pause();
    });
    ASSERT_EQ(child.report(patience), 'r');
    child.signal(first);
    EXPECT_EQ(child.report(patience), 'q');
    EXPECT_FALSE(child.waitForExit(200ms)) << "the first signal must leave the quit to the program";

    child.signal(second);
    const auto status = child.waitForExit(patience);
    ASSERT_TRUE(status) << "a second signal was ignored";
    EXPECT_TRUE(WIFSIGNALED(*status));
    // The child must die of the signal itself, not exit with a code, so that its parent can see
    // the cause.
    EXPECT_EQ(WTERMSIG(*status), second);
  }
}

TEST(QuitSignalsTest, TheDefaultActionsComeBackWhenItGoesAway) {
  Child child([](int report) {
    {
      QuitSignals signals([] {});
    }
    send(report, 'r');
    for (;;) ::pause();
  });
  ASSERT_EQ(child.report(patience), 'r');
  child.signal(SIGTERM);
  const auto status = child.waitForExit(patience);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

TEST(ExitDeadlineTest, EndsAProcessThatOutstaysItsGraceUnlessDisarmed) {
  // Stuck past the grace: the process ends with the status given, after the report.
  Child stuck([](int report) {
    // The main thread sleeps far beyond the 100 ms grace, so the end has to come from the
    // deadline. Status 7 sets it apart from the 0 of a body that returns.
    ExitDeadline deadline(
        100ms, [report] { send(report, 'x'); }, 7);
    std::this_thread::sleep_for(30s);
  });
  EXPECT_EQ(stuck.report(patience), 'x');
  auto status = stuck.waitForExit(patience);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 7) << *status;

  // Done in time: disarming ends the deadline at once, without waiting out its grace,
  // and the process goes on.
  Child prompt([](int report) {
    {
      ExitDeadline deadline(
          10min, [report] { send(report, 'x'); }, 7);
    }
    send(report, 'd');
  });
  EXPECT_EQ(prompt.report(patience), 'd');
  status = prompt.waitForExit(patience);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace platform::system
