#pragma once
// The services a desktop test runs against, each a daemon of the test's own that
// is stopped when the object goes away: an X server without a screen (Xvfb), a
// PulseAudio server on a socket in a temporary folder, and any other program the
// test starts beside them (a tray host, the application itself).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk::testing {

// A program running beside the test, its output in a log file. Stopped with
// SIGTERM (SIGKILL after `graceful`) when destroyed, and killed by the system when
// the thread that started it ends (a test killed with SIGKILL leaves no daemon), so
// start it from the test's own thread.
class BackgroundProcess {
 public:
  // `environment` adds to (or, with no value, removes from) the test's own.
  BackgroundProcess(std::vector<std::string> argv, const std::filesystem::path& log,
                    const std::map<std::string, std::optional<std::string>>& environment = {},
                    std::optional<int> inheritedFd = std::nullopt);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends SIGTERM and waits for the end; returns the exit status (as waitpid gives it).
  int stop(std::chrono::milliseconds graceful = patience);
  // Waits for the program to end by itself; nothing when it is still running at the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = patience);
  const std::filesystem::path& log() const { return log_; }
  std::string logText() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

// Polls `done` every 50 ms until it answers true; false when `timeout` passed first.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience);

// Runs a program to its end; returns its exit code (-1 when it did not exit normally)
// and puts its standard output in `output` when given.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// An X server of the test's own on a free display number, named in DISPLAY (and
// WAYLAND_DISPLAY unset) while it lives.
class XvfbDisplay {
 public:
  explicit XvfbDisplay(int width = 1280, int height = 800);
  ~XvfbDisplay();
  const std::string& name() const { return name_; }

 private:
  TempDir dir_;
  std::string name_;
  std::optional<std::string> previousDisplay_;
  std::optional<std::string> previousWayland_;
  std::optional<BackgroundProcess> server_;
};

// A PulseAudio server of the test's own on a socket in a temporary folder, named
// in PULSE_SERVER while it lives: a null sink ("testsink") and, as the default
// source, a pipe source ("testmic", float32 mono at `rate`) that delivers exactly
// what the test writes into it and nothing while the test writes nothing.
class PulseDaemon {
 public:
  explicit PulseDaemon(int rate = 16000);
  ~PulseDaemon();
  const std::string& server() const { return server_; }
  pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }
  // Runs pactl against this server; returns its exit code.
  int pactl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
  // Writes samples into the pipe source (the writer end stays open between writes).
  void feed(const std::vector<float>& samples);
  // Waits until the server has read everything fed so far; false when it has not within `timeout`.
  bool waitUntilRead(std::chrono::milliseconds timeout = patience) const;
  // Stops the daemon; start() brings it back on the same socket with the same devices.
  void stop();
  void start();

 private:
  TempDir dir_;
  int rate_;
  std::string server_;
  std::optional<std::string> previousServer_;
  std::optional<BackgroundProcess> daemon_;
  int writer_ = -1;
};

}  // namespace vesk::testing
