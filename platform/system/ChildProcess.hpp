#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::system {

// How to start one child process.
struct ChildProcessLaunch {
  // The program file, used as given (never looked up in PATH).
  std::filesystem::path executable;
  // The arguments after the program's name, passed as they are (no shell).
  std::vector<std::string> arguments;
  // The child's working folder; none keeps the caller's.
  std::optional<std::filesystem::path> workingDirectory;
  // Written to the child's standard input, which is then closed; none connects the
  // input to the null device, so the child reads end of file at once.
  std::optional<std::string> input;
  // A child still running this long after its start is killed (SIGKILL); none waits
  // for as long as it runs.
  std::optional<std::chrono::milliseconds> timeLimit;
  // A stop request kills a child still running the same way: for an owner that goes
  // away and must not wait for the child.
  std::stop_token stopToken;
};

// What a child that ran left behind. The outputs are its bytes as written.
struct ChildProcessResult {
  // The exit code, or the number of the signal that ended the child.
  int terminationStatus = 0;
  bool exitedBySignal = false;
  // The time limit ran out and the child was killed.
  bool timedOut = false;
  // A stop request came while the child ran, and it was killed.
  bool stopped = false;
  std::string standardOutput;
  std::string standardError;
};

// Why a child could not be started: the system's description of the error
// ("No such file or directory").
struct ChildProcessStartError {
  std::string description;
};

// Starts the child with the caller's environment, writes its input, reads both of its
// outputs while it runs (one thread polls all pipes, so a child that fills one pipe
// never stalls on the other), and returns once it has ended. Blocks the calling
// thread for the child's whole life; any thread, several at once.
//
// The kill (time limit or stop request) comes from this same thread before the child is reaped, so the
// process id still names the child (a zombie at worst) and never a process that has
// reused it; the signal goes through a process file descriptor where the kernel has
// them. After such a kill the call stops reading once the child is gone, also when a
// process it started keeps the pipes open. Writing to a child that has closed its
// input is no error (no SIGPIPE reaches the process).
std::expected<ChildProcessResult, ChildProcessStartError> runChildProcess(const ChildProcessLaunch& launch);

}  // namespace platform::system
