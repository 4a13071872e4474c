#pragma once
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk_mcp::testing {

struct ChildRun {
  std::vector<std::string> args;
  // Variables to set (a value) or remove (nothing); the rest of the environment is inherited.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;  // empty: the test's own
  std::string input;          // written to standard input, which is then closed
  // Keeps standard input open after `input` until the program has written this many lines
  // to standard output, so that answers do not race the end of input.
  std::size_t close_input_after_lines = 0;
  // Runs the program under this limit on the processes and threads of its user. Root is
  // exempt from the limit, so a child of root takes the unprivileged account 65534 first.
  std::optional<rlim_t> process_limit = std::nullopt;
  // Runs the program as the unprivileged account 65534, another user than the test's
  // (which only a child of root can become).
  bool as_another_user = false;
  // Kills the program when it is still running after this long, so that a test of a hang
  // fails instead of hanging (the result's exit code is then 128 + SIGKILL).
  std::optional<std::chrono::seconds> time_limit = std::nullopt;
  // Standard input and output as ends of socket pairs, as the clients that run on Node get
  // them, instead of pipes; the end of the input is then a shutdown of its writing side.
  bool socket_stdio = false;
  // Reads nothing of standard output until the program has ended (a client that no longer
  // reads, and holds the pipe open): the result's `out` is what the pipe held then.
  bool leave_output_unread = false;
};

// The exit status of a child that could not take the process limit or the other account (no
// right to change its account here).
inline constexpr int kNoAccountChange = 126;

struct ChildResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  // The most memory the program had held at once (its peak resident set) when its input was
  // closed; 0 when it had ended by then.
  long peak_memory_kb = 0;
};

// Runs the program to its end and collects both outputs.
ChildResult run_child(const std::filesystem::path& program, const ChildRun& run);

// The vesk-mcp binary built beside the tests.
std::filesystem::path vesk_mcp_binary();

}  // namespace vesk_mcp::testing
