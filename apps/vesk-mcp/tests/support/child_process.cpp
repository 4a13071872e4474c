/*
 * Runs a program with its standard streams redirected, feeds it input and collects what it writes.
 * A single poll loop writes the input and drains the outputs, so that a full pipe on one stream
 * does not stall the others. The child is reaped only after the loop, which normally ends when its
 * outputs close. SIGPIPE is ignored for the whole calling process, and stays so, which turns a
 * write to an ended child into an error the loop handles.
 */
#include "apps/vesk-mcp/tests/support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vesk_mcp::testing {

std::filesystem::path vesk_mcp_binary() { return VESK_MCP_BINARY; }

namespace {

// The peak resident set of the program the process runs now. The rusage of a child would
// also count what it shared with this process between the fork and the exec.
long peak_memory_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

ChildResult run_child(const std::filesystem::path& program, const ChildRun& run) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // The child's end first, as with pipes.
  const auto channel = [&](int(&ends)[2]) {
    // Close-on-exec leaves the program only its dup2 copies. If it also inherited the writing end
    // of its own input, it would never see that input end.
    if (!run.socket_stdio) return ::pipe2(ends, O_CLOEXEC) == 0;
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
  };
  if (!channel(in) || !channel(out) || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const auto end_input = [&](int fd) {
    if (run.socket_stdio) {
      ::shutdown(fd, SHUT_WR);
    } else {
      ::close(fd);
    }
  };
  int ended_input = -1;  // a socket whose writing side is shut down, closed at the end
  // argv points into these strings, so they must not change before the exec.
  std::vector<std::string> argv_storage{program.string()};
  argv_storage.insert(argv_storage.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(127);
    for (const auto& [name, value] : run.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    constexpr uid_t nobody = 65534;
    // The user changes last: once it has, the process may no longer change its groups.
    if ((run.as_another_user || (run.process_limit && ::geteuid() == 0)) &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      ::_exit(kNoAccountChange);
    }
    if (run.process_limit) {
      // The hard limit is set too, so an unprivileged program cannot raise it again.
      const rlimit limit{*run.process_limit, *run.process_limit};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(kNoAccountChange);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  ChildResult result;
  std::size_t written = 0;
  int input_fd = in[1];
  if (run.input.empty()) {
    end_input(input_fd);
    ended_input = input_fd;
    input_fd = -1;
  } else {
    ::fcntl(input_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  const auto enough_lines = [&] {
    return static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >=
           run.close_input_after_lines;
  };
  const auto deadline = std::chrono::steady_clock::now() + run.time_limit.value_or(std::chrono::seconds(0));
  bool killed = false;
  while (out_open || err_open) {
    int wait_ms = -1;
    if (run.time_limit && !killed) {
      // Rounded up, as a remainder of 0.4 ms cut to 0 would kill too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        // From here the wait is unbounded again, and the loop drains what is left until the
        // outputs close.
        killed = true;
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    const bool all_written = written == run.input.size();
    if (input_fd >= 0 && all_written && enough_lines()) {
      // Read before the input ends, since the program may then exit and take the figure with it.
      result.peak_memory_kb = peak_memory_kb(pid);
      end_input(input_fd);
      ended_input = input_fd;
      input_fd = -1;
    }
    // Standard output is not watched in this mode, so the end of standard error stands for the
    // program's end.
    if (run.leave_output_unread && !err_open) break;
    // poll skips negative descriptors. Input is watched only while bytes remain, or an idle
    // writable pipe would wake the loop without pause.
    pollfd fds[3] = {{out_open && !run.leave_output_unread ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {all_written ? -1 : input_fd, POLLOUT, 0}};
    if (::poll(fds, 3, wait_ms) < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      // A hangup can come with data still buffered, so reading goes on until read returns 0.
      if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (k == 0 ? out_open : err_open) = false;
      }
    }
    if (input_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(input_fd, run.input.data() + written, run.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A program that stopped reading loses the rest of the input, but its outputs are still
      // collected.
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ::close(input_fd);
        input_fd = -1;
      }
    }
  }
  if (input_fd >= 0) ::close(input_fd);
  if (ended_input >= 0 && run.socket_stdio) ::close(ended_input);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal maps as in a shell: SIGKILL, 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (run.leave_output_unread) {
    // The program has ended: what it wrote is all there is to read.
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
      if (n < 0 && errno != EINTR) break;
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  return result;
}

}  // namespace vesk_mcp::testing
