/*
 * Runs a function in a forked child and talks to it over two pipes, one line per request and one
 * per answer. The child first sends "ready", or the reason it could not take the wanted account,
 * and start() hands out the object only after "ready". From then on ask() writes a line and waits
 * for the reply, while the child loops until its input ends, which the destructor brings about by
 * closing the pipe.
 */
#include "tests/support/ForkedProcess.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/Patience.hpp"

namespace vesk::testing {

namespace {

// A line break ends a message, so those inside the text become spaces: "a", break, "b" is sent as
// "a b" and one break.
bool write_all(int fd, std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  text += '\n';
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// One line from `fd` (without its line break) into `line`, keeping what follows in
// `received`; false at the end of the input or after `limit` without one.
bool read_line(int fd, std::string& received, std::string& line, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Looks at the kept bytes before polling, since poll knows nothing of a line that an earlier
    // read already took from the pipe.
    if (const auto end = received.find('\n'); end != std::string::npos) {
      line = received.substr(0, end);
      received.erase(0, end + 1);
      return true;
    }
    // Recomputed on each pass, so interruptions and partial lines do not extend the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

// Groups go first, because a process that has given up root may no longer change them. Setting the
// real, effective and saved ids leaves no way back. The group id takes the user's number; an empty
// result means success.
std::string take_account(uid_t user) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
    return "cannot take the account " + std::to_string(user) + ": " + std::strerror(errno);
  return {};
}

// Never returns: leaving through _exit keeps the child from running on into the test's code or its
// exit handlers.
[[noreturn]] void serve(int in, int out, const ForkedProcess::Answer& answer, std::optional<uid_t> user) {
  if (user) {
    if (const auto refused = take_account(*user); !refused.empty()) {
      write_all(out, refused);
      ::_exit(1);
    }
  }
  if (!write_all(out, "ready")) ::_exit(1);
  std::string received;
  std::string request;
  while (read_line(in, received, request, std::chrono::hours(24))) {
    std::string reply;
    try {
      reply = answer(request);
    } catch (const std::exception& error) {
      // An exception becomes an ordinary reply, so the child goes on serving and ask() returns the
      // text.
      reply = std::string("exception: ") + error.what();
    }
    if (!write_all(out, reply)) break;
  }
  ::_exit(0);
}

}  // namespace

// Ignores SIGPIPE for the whole process, so that writing to a dead child fails with an error
// instead of ending the test. Each side closes the pipe ends it does not use; a child that kept
// the writing end of its own input would never see that input end.
std::expected<ForkedProcess, std::string> ForkedProcess::start(Answer answer, std::optional<uid_t> user) {
  ::signal(SIGPIPE, SIG_IGN);
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    serve(to_child[0], from_child[1], answer, user);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (pid < 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  // From here the object owns the pipes and the child, so the early return below closes and reaps
  // them.
  ForkedProcess child(pid, to_child[1], from_child[0]);
  std::string first;
  if (!vesk::testing::read_line(child.from_child_, child.received_, first, patience)) first = "the child ended";
  if (first != "ready") return std::unexpected(first);
  return child;
}

// Leaves -1 behind, so the destructor of the moved-from object closes and waits for nothing.
ForkedProcess::ForkedProcess(ForkedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      to_child_(std::exchange(other.to_child_, -1)),
      from_child_(std::exchange(other.from_child_, -1)),
      received_(std::move(other.received_)) {}

ForkedProcess::~ForkedProcess() {
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
  if (pid_ <= 0) return;
  // The child leaves at the end of its input; one that does not is ended.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  // Zero means still running; the child's number or an error ends the loop.
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ForkedProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Keeps the destructor from signalling a number that may since belong to another process. The
  // pipes stay open, and a later ask() throws because its write fails.
  pid_ = -1;
}

std::string ForkedProcess::ask(const std::string& request) {
  if (!write_all(to_child_, request)) throw std::runtime_error("the child process is gone");
  std::string answer;
  if (!vesk::testing::read_line(from_child_, received_, answer, patience))
    throw std::runtime_error("the child process did not answer \"" + request + "\"");
  return answer;
}

}  // namespace vesk::testing
