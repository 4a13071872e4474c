/*
 * Starts and stops the programs a desktop test needs and points the test at them through
 * environment variables. BackgroundProcess forks, executes and reaps one program; XvfbDisplay and
 * PulseDaemon each hold one, wait until the server answers, and only then change DISPLAY or
 * PULSE_SERVER, which their destructors put back. The environment belongs to the whole process, so
 * objects that change the same variable must be destroyed in reverse order of creation.
 */
#include "tests/support/DesktopServices.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;

// Keeps an unset variable (nothing) apart from an empty one, so that restoreEnvironment can unset
// it again.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void restoreEnvironment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Connects and hangs up at once. A socket file alone does not prove that a server is listening; an
// accepted connection does.
bool socketAccepts(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return accepted;
}

}  // namespace

// The condition is checked before the clock, so it is asked at least once even with a zero
// timeout.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, const std::filesystem::path& log,
                                     const std::map<std::string, std::optional<std::string>>& environment,
                                     std::optional<int> inheritedFd)
    : log_(log) {
  // execvp wants a null-terminated array of writable strings; these point into argv, which the
  // constructor holds by value.
  std::vector<char*> args;
  for (auto& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Ends with the test, also when the test is killed and no destructor runs: the
    // signal is kept across exec. A test that died before this line is caught by
    // the parent check.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    if (in >= 0) dup2(in, STDIN_FILENO);
    // Clears close-on-exec, so this one descriptor stays open in the new program under the same
    // number.
    if (inheritedFd) fcntl(*inheritedFd, F_SETFD, 0);
    // Its own process group, so that a terminal's Control-C reaches only the test.
    setpgid(0, 0);
    // Runs in the child, so the test's own environment is untouched.
    for (const auto& [name, value] : environment) restoreEnvironment(name.c_str(), value);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the exit handlers and buffered output copied
    // from the test; the parent sees exit code 127.
    _exit(127);
  }
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::running() { return !waitForExit(0ms).has_value(); }

std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds timeout) {
  // Once reaped, the process number may be reused, so the stored status answers all later calls.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for; status is then still 0, which reads as
    // a normal exit with code 0.
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      status_ = status;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Returns the raw wait status, not an exit code: exit code 3 gives 768, and an end by SIGKILL
// gives 9. A program already known to have ended gets no signal.
int BackgroundProcess::stop(std::chrono::milliseconds graceful) {
  if (status_) return *status_;
  kill(pid_, SIGTERM);
  if (auto status = waitForExit(graceful)) return *status;
  kill(pid_, SIGKILL);
  // -1 stands for a program that could not be reaped even after SIGKILL.
  return waitForExit(patience).value_or(-1);
}

std::string BackgroundProcess::logText() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int runProgram(const std::vector<std::string>& argv, std::string* output) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> storage = argv;
  std::vector<char*> args;
  for (auto& argument : storage) args.push_back(argument.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The copy on standard output lacks close-on-exec and survives execvp; both original pipe ends
    // close there. Standard error still goes where the test's goes.
    dup2(pipeFds[1], STDOUT_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held a writing end, the read loop below would never see the end of the input.
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  // Drains the pipe before waiting for the exit: a program with more output than the pipe holds
  // would otherwise block on writing while the test blocked in waitpid.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XvfbDisplay::XvfbDisplay(int width, int height)
    : previousDisplay_(environmentValue("DISPLAY")), previousWayland_(environmentValue("WAYLAND_DISPLAY")) {
  // Xvfb picks a free display number and writes it to the descriptor once it accepts clients.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The writing end's number goes in twice, as the -displayfd argument and as the descriptor to
  // keep open across exec.
  server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen,
                                           "-nolisten", "tcp", "-noreset", "+extension", "XInputExtension"},
                  dir_ / "xvfb.log", std::map<std::string, std::optional<std::string>>{}, ready[1]);
  // With the test's copy closed, an Xvfb that dies early ends the input, and the loop below stops
  // without waiting for the deadline.
  close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + patience;
  // The number may arrive in pieces; only the line break shows that it is complete.
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[16];
    ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    throw std::runtime_error("Xvfb did not start: " + server_->logText());
  }
  // "99" and a line break become ":99".
  name_ = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", name_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
}

XvfbDisplay::~XvfbDisplay() {
  // Stops the server while DISPLAY still names it, then restores the variables.
  server_.reset();
  restoreEnvironment("DISPLAY", previousDisplay_);
  restoreEnvironment("WAYLAND_DISPLAY", previousWayland_);
}

PulseDaemon::PulseDaemon(int rate) : rate_(rate), previousServer_(environmentValue("PULSE_SERVER")) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before start() launches the daemon that reads it.
  std::ofstream(dir_ / "default.pa") << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                                     << (dir_ / "native").string() << "\n"
                                     << "load-module module-null-sink sink_name=testsink\n"
                                     << "load-module module-pipe-source source_name=testmic file="
                                     << (dir_ / "mic.fifo").string() << " format=float32le rate=" << rate_
                                     << " channels=1\n"
                                     << "set-default-source testmic\n";
  server_ = "unix:" + (dir_ / "native").string();
  start();
  setenv("PULSE_SERVER", server_.c_str(), 1);
}

PulseDaemon::~PulseDaemon() {
  stop();
  restoreEnvironment("PULSE_SERVER", previousServer_);
}

void PulseDaemon::start() {
  // A home and runtime folder of its own: the daemon keeps its cookie and state there, never in the user's.
  std::filesystem::create_directories(dir_ / "home");
  // The source makes its pipe itself and refuses one left by a daemon that was killed.
  std::filesystem::remove(dir_ / "mic.fifo");
  daemon_.emplace(std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F",
                                           (dir_ / "default.pa").string(), "--use-pid-file=no", "--disable-shm=yes"},
                  dir_ / "pulseaudio.log",
                  std::map<std::string, std::optional<std::string>>{{"HOME", (dir_ / "home").string()},
                                                                    {"XDG_RUNTIME_DIR", (dir_ / "home").string()},
                                                                    {"XDG_CONFIG_HOME", (dir_ / "home").string()},
                                                                    {"DISPLAY", std::nullopt}});
  auto deadline = std::chrono::steady_clock::now() + patience;
  // Both are needed: the script loads the socket module before the pipe source, so the server can
  // accept clients before the pipe exists, and the open below does not create it.
  while (!socketAccepts((dir_ / "native").string()) || !std::filesystem::exists(dir_ / "mic.fifo")) {
    // A daemon that has already ended fails at once, with its log in the message.
    if (std::chrono::steady_clock::now() > deadline || !daemon_->running()) {
      throw std::runtime_error("pulseaudio did not start: " + daemon_->logText());
    }
    std::this_thread::sleep_for(20ms);
  }
  // One writer kept open: with a writer the source delivers only what is written.
  writer_ = open((dir_ / "mic.fifo").c_str(), O_RDWR | O_CLOEXEC);
}

void PulseDaemon::stop() {
  if (writer_ >= 0) close(writer_);
  // Marks the writer as closed, so the destructor can call stop() again after a test did.
  writer_ = -1;
  daemon_.reset();
}

int PulseDaemon::pactl(const std::vector<std::string>& arguments, std::string* output) const {
  std::vector<std::string> argv{"pactl", "--server=" + server_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, output);
}

// Sends the samples as raw bytes: 1600 floats are 6400 bytes, 0.1 s at 16000 Hz. The write blocks
// while the pipe is full and may take only part, hence the loop. After stop() the descriptor is -1
// and this throws.
void PulseDaemon::feed(const std::vector<float>& samples) {
  auto bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * sizeof(float);
  while (left > 0) {
    ssize_t n = write(writer_, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot write to the pipe source");
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool PulseDaemon::waitUntilRead(std::chrono::milliseconds timeout) const {
  return waitFor(
      [&] {
        // FIONREAD counts the bytes still in the pipe. Zero means the server has taken them, not
        // that a recording client has received them. A failing ioctl counts as not done, so the
        // wait runs to its timeout.
        int queued = 0;
        return ioctl(writer_, FIONREAD, &queued) == 0 && queued == 0;
      },
      timeout);
}

}  // namespace vesk::testing
