// The Vesk program itself, run as a child process against a model hub on
// 127.0.0.1 that misbehaves: start-up must end in a reported failure while the
// program keeps running, and SIGINT or SIGTERM must end it within moments, also
// while a transfer hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Corvane/tests/Download/LocalHub.hpp"
#include "tests/support/TempDir.hpp"

extern char** environ;

using namespace std::chrono_literals;

namespace {

// One run of the program with its output in a file, ended by the test.
class RunningVesk {
 public:
  RunningVesk(const std::filesystem::path& home, const std::string& hubURL) : output_(home / "vesk.out") {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Headless, with a home and a hub of its own.
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    variables["HOME"] = home.string();
    variables["REGISTRY_URL"] = hubURL;
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
    std::vector<char*> environment;
    for (auto& text : texts) environment.push_back(text.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = VESK_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environment.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningVesk() {
    if (pid_ > 0 && !exitStatus_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RunningVesk(const RunningVesk&) = delete;
  RunningVesk& operator=(const RunningVesk&) = delete;

  bool started() const { return pid_ > 0; }
  std::string output() const {
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The exit status once the program ended, waiting at most `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!exitStatus_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        exitStatus_ = status;
      else
        std::this_thread::sleep_for(20ms);
    }
    return exitStatus_;
  }
  bool running() { return !waitForExit(0ms); }
  void signal(int number) const { ::kill(pid_, number); }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

// Answers every tree listing of the hub with `answer`, given the directory asked.
void answerListings(vesk::testing::LocalHub& hub,
                    std::function<void(const std::string& directory, httplib::Response&)> answer) {
  hub.setListingOverride([answer = std::move(answer)](const httplib::Request& req, httplib::Response& res) {
    const std::string marker = "/tree/main";
    const std::string rest = req.path.substr(req.path.find(marker) + marker.size());
    answer(rest.empty() ? rest : rest.substr(1), res);
    return true;
  });
}

}  // namespace

TEST(VeskProgram, AHubThatFailsStartUpLeavesTheProgramRunningUntilTerminated) {
  struct Case {
    const char* name;
    std::function<void(const std::string& directory, httplib::Response&)> answer;
    std::string failure;  // part of the start-up failure line
  };
  const Case cases[] = {
      // Inside the bundle the recognizer needs, every directory lists a deeper one.
      {"a tree that never ends",
       [](const std::string& directory, httplib::Response& res) {
         const std::string next = directory.empty() ? "Decoder.mlmodelc" : directory + "/d";
         res.set_content(R"([{"type":"directory","path":")" + next + "\"}]", "application/json");
       },
       "Received an invalid response"},
      {"a 404 in plain text",
       [](const std::string&, httplib::Response& res) {
         res.status = 404;
         res.set_content("Not Found", "text/plain");
       },
       "The hub answered HTTP 404 for http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk::testing::TempDir home;
    vesk::testing::LocalHub hub;
    answerListings(hub, c.answer);
    RunningVesk vesk(home.path(), hub.baseURL());
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForOutput("[vesk] startup failed: ", 30s)) << vesk.output();
    EXPECT_TRUE(vesk.waitForOutput(c.failure, 1s)) << vesk.output();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(vesk.running()) << vesk.output();

    vesk.signal(SIGTERM);
    const auto status = vesk.waitForExit(2s);
    ASSERT_TRUE(status) << "still running 2 s after SIGTERM\n" << vesk.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
}

TEST(VeskProgram, ControlCEndsTheProgramPromptlyWhileTheHubHoldsATransfer) {
  // Declared before the hub, so that they outlive its handlers.
  std::mutex mutex;
  std::condition_variable release;
  bool released = false;
  vesk::testing::TempDir home;
  vesk::testing::LocalHub hub;
  // Accepts every listing and never answers it (until the test ends).
  answerListings(hub, [&](const std::string&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    release.wait_for(lock, 60s, [&] { return released; });
    res.set_content("[]", "application/json");
  });
  {
    RunningVesk vesk(home.path(), hub.baseURL());
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForOutput("loading Parakeet TDT v3", 30s)) << vesk.output();
    // The listing request is in flight before the user quits.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (hub.requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(hub.requests().empty()) << vesk.output();
    vesk.signal(SIGINT);
    const auto status = vesk.waitForExit(2s);
    EXPECT_TRUE(status) << "still running 2 s after SIGINT\n" << vesk.output();
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  release.notify_all();
}
