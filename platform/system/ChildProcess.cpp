/*
 * Runs one program to its end and collects what it wrote. Pipes are made first and wired to the
 * child's standard streams by spawn actions; then a single poll loop on the calling thread moves
 * input and output, watches for the child's exit, and handles the time limit and stop requests. A
 * stop request arrives from another thread through an event counter, so that the killing and the
 * reaping both stay on this thread. The child is reaped only after the loop, and its wait status
 * fills the result.
 */
#include "platform/system/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>

extern char** environ;

namespace platform::system {

namespace {

// The process file descriptor calls go through syscall(): Debian 12's C library
// declares its wrappers without C linkage.

std::string systemDescription(int error) { return std::generic_category().message(error); }

// A file descriptor closed when the holder goes away.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~OwnedDescriptor() { reset(); }
  // The source is left at -1, so just one holder closes the descriptor.
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }

  int get() const { return descriptor_; }
  bool isOpen() const { return descriptor_ >= 0; }
  void reset() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_ = -1;
};

struct Pipe {
  OwnedDescriptor readEnd;
  OwnedDescriptor writeEnd;
};

std::expected<Pipe, int> makePipe() {
  int ends[2];
  // O_CLOEXEC keeps these ends out of a program that another thread starts at the same moment; a
  // stray copy of a write end would hold back end of file here.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe pipe;
  pipe.readEnd = OwnedDescriptor(ends[0]);
  pipe.writeEnd = OwnedDescriptor(ends[1]);
  return pipe;
}

// The spawn's file actions and attributes, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Writes to a pipe whose reader may be gone with SIGPIPE blocked on this thread, and
// takes back a SIGPIPE the write raised, so the failure stays an EPIPE return.
ssize_t writeWithoutSigpipe(int descriptor, const char* bytes, std::size_t count) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const ssize_t written = ::write(descriptor, bytes, count);
  // Kept because sigtimedwait may overwrite errno, which the caller reads after a failed write.
  const int writeError = errno;
  if (written < 0 && writeError == EPIPE) {
    const timespec noWait{};
    // The raised signal is still pending on this thread and would be delivered once the old mask
    // returns, so it is consumed first.
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = writeError;
  return written;
}

// Appends what the (non-blocking) pipe holds now; false once it reached end of file
// or failed.
bool readAvailable(int descriptor, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
      into.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return true;
    return false;
  }
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto remaining = deadline - std::chrono::steady_clock::now();
  if (remaining <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and spin until the
  // deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
}

}  // namespace

std::expected<ChildProcessResult, ChildProcessStartError> runChildProcess(const ChildProcessLaunch& launch) {
  auto output = makePipe();
  auto errors = makePipe();
  // Without input both ends stay at -1, which the later resets and the poll accept as nothing to
  // do.
  std::expected<Pipe, int> input = Pipe{};
  if (launch.input) input = makePipe();
  for (const auto* made : {&output, &errors, &input}) {
    if (!*made) return std::unexpected(ChildProcessStartError{systemDescription(made->error())});
  }

  SpawnSetup setup;
  if (launch.input) {
    posix_spawn_file_actions_adddup2(&setup.actions, input->readEnd.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // The actions run in the child in the order they are added: the pipe ends must be copied onto 0,
  // 1 and 2 before the closefrom below closes the originals. The copies don't carry the
  // close-on-exec flag, so they survive into the program.
  posix_spawn_file_actions_adddup2(&setup.actions, output->writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, errors->writeEnd.get(), STDERR_FILENO);
  // Nothing else the process holds open (sockets, the database, other children's
  // pipes) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (launch.workingDirectory) {
    // Runs before the program is loaded, so a relative executable path is resolved from this
    // folder.
    posix_spawn_file_actions_addchdir_np(&setup.actions, launch.workingDirectory->c_str());
  }
  // The child starts with no signal blocked and with SIGPIPE's default action, whatever
  // the calling thread blocks or the process ignores.
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &pipeSignal);

  std::vector<std::string> words{launch.executable.string()};
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, which must not change until the spawn has returned.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not report through errno.
  if (const int failed =
          posix_spawn(&pid, launch.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
      failed != 0) {
    return std::unexpected(ChildProcessStartError{systemDescription(failed)});
  }
  const auto started = std::chrono::steady_clock::now();
  // The child has its own copies now. While this process held a write end, the outputs would never
  // reach end of file; while it held the input's read end, writing to a child that closed its
  // input would not fail with EPIPE.
  output->writeEnd.reset();
  errors->writeEnd.reset();
  input->readEnd.reset();
  ::fcntl(output->readEnd.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errors->readEnd.get(), F_SETFL, O_NONBLOCK);

  // Not reaped until the end of this call, so the id cannot name another process before.
  OwnedDescriptor processHandle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const bool limited = launch.timeLimit.has_value();
  const auto deadline = started + launch.timeLimit.value_or(std::chrono::milliseconds::zero());

  ChildProcessResult result;
  OwnedDescriptor& toChild = input->writeEnd;
  std::string_view pendingInput = launch.input ? std::string_view(*launch.input) : std::string_view();
  if (toChild.isOpen()) {
    // An empty input is closed at once, so the child reads end of file without a write.
    if (pendingInput.empty())
      toChild.reset();
    else
      ::fcntl(toChild.get(), F_SETFL, O_NONBLOCK);
  }
  // A stop request wakes the poll below through this counter.
  OwnedDescriptor stopSignal;
  // Declared after stopSignal so that it is destroyed first: its destructor waits for a callback
  // running on another thread, which therefore never writes to a closed descriptor. If the stop
  // was requested earlier, emplace runs the callback right here and the first poll sees it.
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (launch.stopToken.stop_possible()) {
    stopSignal = OwnedDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    onStop.emplace(launch.stopToken, [descriptor = stopSignal.get()] { ::eventfd_write(descriptor, 1); });
  }
  bool exited = false;
  bool killed = false;
  const bool watchingExit = processHandle.isOpen();
  const auto killChild = [&] {
    // Falls back to the process id when there is no process descriptor or the signal through it
    // fails.
    if (!(watchingExit && ::syscall(SYS_pidfd_send_signal, processHandle.get(), SIGKILL, nullptr, 0) == 0)) {
      ::kill(pid, SIGKILL);
    }
    killed = true;
  };
  for (;;) {
    // Without a process descriptor the exit can't be seen, so the child counts as gone and the
    // loop ends when both outputs close, or right after a kill.
    const bool childGone = exited || !watchingExit;
    const bool outputsOpen = output->readEnd.isOpen() || errors->readEnd.isOpen();
    if (!outputsOpen && childGone) break;
    // After a kill, a process the child started may hold the pipes open for good.
    if (killed && childGone) break;

    // poll skips negative descriptors and reports no events for them, so closed pipes, a seen exit
    // and a stop already acted on drop out while the indexes stay fixed.
    pollfd watched[5] = {{output->readEnd.get(), POLLIN, 0},
                         {errors->readEnd.get(), POLLIN, 0},
                         {toChild.get(), POLLOUT, 0},
                         {watchingExit && !exited ? processHandle.get() : -1, POLLIN, 0},
                         {killed ? -1 : stopSignal.get(), POLLIN, 0}};
    // After a kill there is no deadline left to wait for, only the exit or the outputs' end.
    const int timeout = limited && !killed ? millisecondsUntil(deadline) : -1;
    const int ready = ::poll(watched, 5, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && limited && !killed && std::chrono::steady_clock::now() >= deadline) {
      killChild();
      result.timedOut = true;
      continue;
    }
    if (watched[4].revents & POLLIN) {
      killChild();
      result.stopped = true;
      continue;
    }
    // POLLHUP counts as readable: a pipe whose writers are gone may report just that, and the read
    // is what drains the last bytes and finds end of file.
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !readAvailable(output->readEnd.get(), result.standardOutput)) {
      output->readEnd.reset();
    }
    if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !readAvailable(errors->readEnd.get(), result.standardError)) {
      errors->readEnd.reset();
    }
    if (watched[2].revents & (POLLOUT | POLLHUP | POLLERR)) {
      const ssize_t written = writeWithoutSigpipe(toChild.get(), pendingInput.data(), pendingInput.size());
      // A non-blocking write may take only a part: if 65536 of 100000 bytes go through, the
      // remaining 34464 wait for the next POLLOUT.
      if (written > 0) pendingInput.remove_prefix(static_cast<std::size_t>(written));
      // Closing tells the child its input is complete. An error such as EPIPE drops the rest of
      // the input and the run goes on.
      if (pendingInput.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) toChild.reset();
    }
    // The exit alone doesn't end the loop: unless the child was killed, reading goes on until both
    // outputs reach end of file.
    if (watched[3].revents & POLLIN) exited = true;
  }
  // Whatever is still buffered in a pipe left open.
  for (auto* pipe : {&*output, &*errors}) {
    // The pipes are non-blocking, so this takes what is there and returns even if another process
    // still holds the write end.
    if (pipe->readEnd.isOpen())
      readAvailable(pipe->readEnd.get(), pipe == &*output ? result.standardOutput : result.standardError);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    result.exitedBySignal = true;
    result.terminationStatus = WTERMSIG(status);
  } else {
    result.terminationStatus = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace platform::system
