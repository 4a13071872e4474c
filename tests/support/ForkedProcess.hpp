#pragma once
#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vesk::testing {

// The unprivileged account a test takes to be another user (root's tests only).
inline constexpr uid_t kNobody = 65534;

// A second process of the test's own, as another program would be (another writer of a
// database, another user reading it): a child forked from the test program that answers
// each line the test sends with a function the test gives. The child starts with a copy of
// what the test holds at the fork, so fork before opening a database the child uses too:
// SQLite keeps its record of a file's locks per process, and a child must not start with
// the parent's. The child never returns into the test: it ends with _exit.
class ForkedProcess {
 public:
  // Answers one request line with one answer line (line breaks in it become spaces).
  using Answer = std::function<std::string(const std::string& request)>;

  // With `user`, the child takes that account and its group before answering anything.
  // The reason when the child cannot start or cannot take the account.
  static std::expected<ForkedProcess, std::string> start(Answer answer, std::optional<uid_t> user = std::nullopt);

  ForkedProcess(ForkedProcess&& other) noexcept;
  ForkedProcess& operator=(ForkedProcess&&) = delete;
  ForkedProcess(const ForkedProcess&) = delete;
  // Closes the child's input, and waits for it to end.
  ~ForkedProcess();

  // Sends one request and waits for its answer (`patience` at most); throws when the
  // child is gone or does not answer.
  std::string ask(const std::string& request);
  // Ends the child at once (SIGKILL), wherever it is, as a program killed part-way
  // through its work, and waits for it to be gone.
  void kill();

 private:
  ForkedProcess(pid_t pid, int to_child, int from_child) : pid_(pid), to_child_(to_child), from_child_(from_child) {}

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string received_;
};

}  // namespace vesk::testing
