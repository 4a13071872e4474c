// The Vesk program itself, run as a child process against a model hub on
// 127.0.0.1 that misbehaves: start-up must end in a reported failure while the
// program keeps running, and SIGINT or SIGTERM must end it within moments, also
// while a transfer hangs or a long download runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/ParakeetModelNames.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/meetings/WavStreamWriter.hpp"
#include "apps/Vesk/tests/KeptDictations.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"

extern char** environ;

using namespace std::chrono_literals;

namespace {

// One run of the program with its output in files, ended by the test; as another
// user when one is given (through setpriv).
class RunningVesk {
 public:
  // `variables` are set for the program beside its home and hub; its output goes to
  // `name`.out and `name`.err in its home.
  RunningVesk(const std::filesystem::path& home, const std::string& hubURL, std::optional<uid_t> user = std::nullopt,
              const std::map<std::string, std::string>& more = {}, const std::string& name = "vesk")
      : output_(home / (name + ".out")), errors_(home / (name + ".err")) {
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
    for (const auto& [variable, value] : more) variables[variable] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
    std::vector<char*> environment;
    for (auto& text : texts) environment.push_back(text.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> command = {VESK_PROGRAM};
    if (user) {
      const auto id = std::to_string(*user);
      command.insert(command.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    }
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0) pid_ = -1;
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
  pid_t pid() const { return pid_; }
  // Standard output, then standard error.
  std::string output() const { return contentOf(output_) + errors(); }
  std::string errors() const { return contentOf(errors_); }
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = vesk::testing::patience) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The exit status once the program ended, waiting at most `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = vesk::testing::patience) {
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
  static std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path output_, errors_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

// A listening socket on 127.0.0.1 that takes connections and never reads or writes.
class HungSocket {
 public:
  HungSocket() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~HungSocket() {
    for (int connection : connections_) ::close(connection);
    ::close(listener_);
  }
  HungSocket(const HungSocket&) = delete;
  HungSocket& operator=(const HungSocket&) = delete;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Accepts the next connection, waiting at most `limit`; keeps it open, unanswered.
  bool waitForConnection(std::chrono::milliseconds limit = vesk::testing::patience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        connections_.push_back(connection);
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> connections_;
};

// Puts the stand-in recognizer into the model cache under `home`.
void cacheTheRecognizer(const std::filesystem::path& home) {
  const std::string sharedHome = std::getenv("HOME");
  setenv("HOME", home.c_str(), 1);
  corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                  {"\u2581zorb"});
  setenv("HOME", sharedHome.c_str(), 1);
}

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
    bool finalAnswer = true;
  };
  const std::string repository = corvane::Repo(corvane::Repo::Case::parakeetV3).remotePath();
  const Case cases[] = {
      // Inside the bundle the recognizer needs, every directory lists a deeper one.
      {"a tree that never ends",
       [](const std::string& directory, httplib::Response& res) {
         const std::string next = directory.empty() ? "Decoder.mlmodelc" : directory + "/d";
         res.set_content(R"([{"type":"directory","path":")" + next + "\"}]", "application/json");
       },
       "Received an invalid response", false},
      // A static server's page for a repository it does not hold: a 404, not a rate limit.
      {"a 404 page",
       [](const std::string&, httplib::Response& res) {
         res.status = 404;
         res.set_content("<!DOCTYPE HTML>\n<html><title>Error response</title></html>", "text/html");
       },
       "Failed to download the file list of " + repository +
           ": The hub answered HTTP 404 (not found) for http://127.0.0.1:"},
      {"a repository without the recognizer's files",
       [](const std::string&, httplib::Response& res) { res.set_content("[]", "application/json"); },
       "Model file not found: " + std::string(corvane::ModelNames::ASR::decoderFile) + " (not in " + repository +
           " on http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk::testing::TempDir home;
    vesk::testing::LocalHub hub;
    answerListings(hub, c.answer);
    RunningVesk vesk(home.path(), hub.baseURL());
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForOutput("[vesk] startup failed: ")) << vesk.output();
    EXPECT_TRUE(vesk.waitForOutput(c.failure)) << vesk.output();
    EXPECT_EQ(vesk.output().find("rate limit"), std::string::npos) << vesk.output();
    // The hub's answer is final: the repository is not listed again.
    if (c.finalAnswer) {
      const auto requests = hub.requests();
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                              [](const auto& request) { return request.path.ends_with("/tree/main"); }),
                1);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(vesk.running()) << vesk.output();

    vesk.signal(SIGTERM);
    const auto status = vesk.waitForExit();
    ASSERT_TRUE(status) << "still running after SIGTERM\n" << vesk.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_NE(vesk.output().find("bye."), std::string::npos) << vesk.output();
  }
}

TEST(VeskProgram, AFirstStartWithoutTheHubSaysWhatFailedWhereAndWhatToDo) {
  // No model in the cache and nothing listening where the hub should be.
  int port = 0;
  {
    HungSocket closing;
    port = std::stoi(closing.baseURL().substr(closing.baseURL().rfind(':') + 1));
  }
  const std::string hubURL = "http://127.0.0.1:" + std::to_string(port);
  vesk::testing::TempDir home;
  RunningVesk vesk(home.path(), hubURL);
  ASSERT_TRUE(vesk.started());
  const std::string repository = corvane::Repo(corvane::Repo::Case::parakeetV3).remotePath();
  ASSERT_TRUE(vesk.waitForOutput("[vesk] startup failed: could not download Parakeet TDT v3 from " + repository +
                                 " on " + hubURL + ": Could not connect to the server. ("))
      << vesk.output();
  EXPECT_TRUE(vesk.waitForOutput(
      ") while fetching its file list. Check the network and REGISTRY_URL (the model hub or mirror to download from), "
      "then quit and start Vesk again; what is downloaded already is kept."))
      << vesk.output();
  vesk.signal(SIGTERM);
  EXPECT_TRUE(vesk.waitForExit()) << vesk.output();
}

TEST(VeskProgram, HeadlessWithoutAMicrophoneOpensItsStoreLoadsItsModelsAndIsReady) {
  // No display, no sound server; the recognizer is in the cache.
  vesk::testing::TempDir home;
  cacheTheRecognizer(home.path());
  HungSocket hub;  // whatever else would be fetched waits here
  RunningVesk vesk(home.path(), hub.baseURL());
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(
      vesk.waitForOutput("[vesk] ready without a microphone: the store is open and the models are loaded, but "
                         "nothing can be dictated in this session."))
      << vesk.output();
  const std::string output = vesk.output();
  EXPECT_NE(output.find("[vesk] store open at "), std::string::npos) << output;
  EXPECT_NE(output.find("[vesk] models loaded & resident in "), std::string::npos) << output;
  EXPECT_NE(output.find("[vesk] microphone: none in this session"), std::string::npos) << output;
  // Said once, by the "running headless" line: no display to wait for, no tap to retry.
  EXPECT_NE(output.find("[vesk] running headless: no key tap"), std::string::npos) << output;
  EXPECT_EQ(output.find("not reachable"), std::string::npos) << output;
  EXPECT_EQ(output.find("retried automatically"), std::string::npos) << output;
  EXPECT_EQ(output.find("startup failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("no usable input device"), std::string::npos) << output;
  EXPECT_EQ(output.find("sound server is NOT REACHABLE"), std::string::npos) << output;
  // Nothing is dictated, so nothing is pasted; and there is no microphone or tap to stop.
  EXPECT_EQ(output.find("will paste"), std::string::npos) << output;
  vesk.signal(SIGTERM);
  EXPECT_TRUE(vesk.waitForExit()) << vesk.output();
  EXPECT_NE(vesk.output().find("[vesk] no microphone or key tap to stop. bye."), std::string::npos) << vesk.output();
  EXPECT_EQ(vesk.output().find("event tap torn down"), std::string::npos) << vesk.output();
}

// A database another user owns (made with sudo, say) in the user's own folder: the
// file is named, not the folder, which can be written.
TEST(VeskProgram, ADatabaseFileOfAnotherUserIsNamedAtStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root";
  constexpr uid_t user = 65534;
  vesk::testing::TempDir home;
  cacheTheRecognizer(home.path());
  const auto folder = home.path() / "Library" / "Application Support" / "Vesk";
  std::filesystem::create_directories(folder);
  vesk::VeskStore::open((folder / "vesk.sqlite").string())
      ->recordDictation("said before", std::nullopt, std::nullopt, "2026-01-01T00:00:00Z", "2026-01-01T00:00:01Z",
                        1000);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (entry.path().filename() == "vesk.sqlite") continue;
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
  }
  ASSERT_EQ(::chown(home.path().c_str(), user, user), 0);
  HungSocket hub;
  RunningVesk vesk(home.path(), hub.baseURL(), user);
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(vesk.waitForOutput("[vesk] ready without a microphone")) << vesk.output();
  const auto database = folder / "vesk.sqlite";
  EXPECT_NE(vesk.output().find("history is not being saved: Vesk cannot write " + database.string() +
                               " (Permission denied). Make vesk.sqlite writable for your user again"),
            std::string::npos)
      << vesk.output();
  EXPECT_NE(vesk.output().find("store open read-only at " + database.string() + " (1 dictation(s) on record)"),
            std::string::npos)
      << vesk.output();
  vesk.signal(SIGTERM);
  EXPECT_TRUE(vesk.waitForExit()) << vesk.output();
}

// Two copies of Vesk on one home, each in a session of its own (its own runtime folder),
// as two logins of one user or two machines sharing the home: the runtime folder's lock
// cannot tell them apart. One stores the kept dictations, once each; the other does not
// start, and says which copy holds the data folder.
TEST(VeskProgram, ASecondCopyOnTheSameDataFolderInAnotherSessionDoesNotStart) {
  vesk::testing::TempDir home;
  cacheTheRecognizer(home.path());
  const auto folder = home.path() / "Library" / "Application Support" / "Vesk";
  std::filesystem::create_directories(folder);
  constexpr std::size_t kept = 5000;
  vesk::testing::writeKeptDictations(folder / "pending-dictations.jsonl", kept);
  HungSocket hub;
  std::vector<std::unique_ptr<RunningVesk>> copies;
  for (const std::string session : {"one", "two"}) {
    const auto runtime = home.path() / ("run-" + session);
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    copies.push_back(std::make_unique<RunningVesk>(home.path(), hub.baseURL(), std::nullopt,
                                                   std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime}},
                                                   "vesk-" + session));
    ASSERT_TRUE(copies.back()->started());
  }
  std::optional<std::size_t> refused;
  const auto giveUp = std::chrono::steady_clock::now() + vesk::testing::patience;
  while (!refused && std::chrono::steady_clock::now() < giveUp) {
    for (std::size_t at = 0; at < 2; ++at) {
      if (copies[at]->waitForExit(20ms)) refused = at;
    }
  }
  ASSERT_TRUE(refused) << copies[0]->output() << "\n---\n" << copies[1]->output();
  auto& second = *copies[*refused];
  auto& first = *copies[1 - *refused];
  const auto status = second.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_NE(second.output().find("[vesk] Vesk is already running on " + folder.string() +
                                 ": the copy running as process " + std::to_string(first.pid()) + " on " + host +
                                 " (another session, or another machine sharing this home) holds " +
                                 (folder / "vesk.lock").string() +
                                 ". Not starting a second copy, which would store the same dictations again; quit "
                                 "that copy first."),
            std::string::npos)
      << second.output();

  ASSERT_TRUE(first.waitForOutput("stored " + std::to_string(kept) + " kept dictation(s)")) << first.output();
  first.signal(SIGTERM);
  EXPECT_TRUE(first.waitForExit()) << first.output();
  std::set<std::string> texts;
  std::size_t rows = 0;
  for (const auto& record : vesk::VeskStore::open((folder / "vesk.sqlite").string())->recentDictations(1'000'000)) {
    texts.insert(record.rawText);
    ++rows;
  }
  EXPECT_EQ(texts.size(), kept);
  EXPECT_EQ(rows, kept);
}

// A log the program cannot keep is said once on standard error, with why: a FIFO
// where vesk.log belongs, a log folder that cannot be written.
TEST(VeskProgram, ALogThatCannotBeKeptIsSaidOnceOnStandardError) {
  for (const std::string why : {"it is a FIFO, not a file", "Read-only file system"}) {
    SCOPED_TRACE(why);
    vesk::testing::TempDir home;
    cacheTheRecognizer(home.path());
    const auto logs = home.path() / "Library" / "Logs" / "Vesk";
    std::filesystem::create_directories(logs);
    std::optional<vesk::testing::TestMount> readOnly;
    if (why.starts_with("it is a FIFO")) {
      ASSERT_EQ(::mkfifo((logs / "vesk.log").c_str(), 0600), 0);
    } else {
      readOnly.emplace(vesk::testing::TestMount::readOnly(logs));
    }
    HungSocket hub;
    RunningVesk vesk(home.path(), hub.baseURL());
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForOutput("[vesk] ready without a microphone")) << vesk.output();
    vesk.signal(SIGTERM);
    EXPECT_TRUE(vesk.waitForExit()) << vesk.output();
    const auto said = "Vesk: the log " + (logs / "vesk.log").string() + " is not being kept: " + why + ".\n";
    const auto errors = vesk.errors();
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    EXPECT_EQ(errors.find(said), errors.rfind(said)) << errors;
  }
}

// The first start after an upgrade, beside the log an earlier version kept in one file of tens
// of megabytes, holding dictations that only the log kept (a full disk once) at its start, in
// its middle and near its end: every one is taken back and stored once, the log is within its
// bound of two parts afterwards, and the next start takes back nothing.
TEST(VeskProgram, AnUpgradeTakesBackEveryDictationAnOlderLogKeptAndBoundsTheLog) {
  vesk::testing::TempDir home;
  cacheTheRecognizer(home.path());
  const auto logs = home.path() / "Library" / "Logs" / "Vesk";
  std::filesystem::create_directories(logs);
  const auto stamped = [](const std::string& message) {
    return vesk::VeskFileLog::formatLine(std::chrono::system_clock::now(), 4242, message);
  };
  const auto copy = [&](const std::string& said, const char* at) {
    return stamped(std::string(vesk::kLogCopyPrefix) +
                   vesk::PendingDictations::line({said, std::nullopt, std::nullopt, at, at, 1000}));
  };
  std::string block;
  while (block.size() < (1 << 20)) block += stamped("transcript: \"a line of the long use before the upgrade\"");
  constexpr int megabytes = 24;
  std::vector<std::string> kept;
  {
    std::ofstream older(logs / "vesk.log", std::ios::binary);
    for (int megabyte = 0; megabyte < megabytes; ++megabyte) {
      const std::map<int, const char*> copies = {{0, "2026-01-01T00:00:00Z"},
                                                 {megabytes / 2, "2026-01-01T00:00:01Z"},
                                                 {megabytes - 3, "2026-01-01T00:00:02Z"}};
      if (const auto at = copies.find(megabyte); at != copies.end()) {
        kept.push_back("kept at megabyte " + std::to_string(megabyte));
        older << copy(kept.back(), at->second);
      }
      older << block;
    }
    kept.push_back("kept at the end");
    older << copy(kept.back(), "2026-01-01T00:00:03Z") << stamped("bye.");
  }
  const auto storedTexts = [&] {
    std::vector<std::string> texts;
    const auto store =
        vesk::VeskStore::open((home.path() / "Library" / "Application Support" / "Vesk" / "vesk.sqlite").string());
    for (const auto& row : store->recentDictations(100)) texts.insert(texts.begin(), row.rawText);
    return texts;
  };

  HungSocket hub;
  for (const bool upgrade : {true, false}) {
    SCOPED_TRACE(upgrade ? "the first start" : "the next start");
    RunningVesk vesk(home.path(), hub.baseURL(), std::nullopt, {}, upgrade ? "first" : "next");
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForOutput("[vesk] ready without a microphone")) << vesk.output();
    if (upgrade) {
      EXPECT_TRUE(vesk.waitForOutput("[vesk] stored 4 kept dictation(s)")) << vesk.output();
      EXPECT_NE(vesk.output().find("[vesk] took back 4 dictation(s) copied into the log"), std::string::npos)
          << vesk.output();
    }
    vesk.signal(SIGTERM);
    EXPECT_TRUE(vesk.waitForExit()) << vesk.output();
    if (!upgrade) {
      EXPECT_EQ(vesk.output().find("took back"), std::string::npos) << vesk.output();
    }
    EXPECT_EQ(storedTexts(), kept);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
      files.push_back(entry.path().filename());
      EXPECT_LE(std::filesystem::file_size(entry.path()), vesk::VeskFileLog::defaultPartBytes) << files.back();
    }
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::string>{"vesk.log", "vesk.log.1"}));
  }
}

TEST(VeskProgram, ControlCEndsTheProgramPromptlyWhileTheHubHoldsATransfer) {
  // Declared before the hubs, so that they outlive their handlers.
  std::mutex mutex;
  std::condition_variable release;
  bool released = false;

  // Holds every listing request it reads and never answers it (until the test ends).
  vesk::testing::LocalHub silentHub;
  answerListings(silentHub, [&](const std::string&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    release.wait_for(lock, 2 * vesk::testing::patience, [&] { return released; });
    res.set_content("[]", "application/json");
  });

  // Sends one model file of 8 MB, 8 KB every tenth of a second: the download runs for
  // minutes, long enough for its progress to reach the log and beyond the test's patience.
  vesk::testing::LocalHub slowHub;
  const std::string repository = corvane::Repo(corvane::Repo::Case::parakeetV3).remotePath();
  const std::string weights = corvane::ModelNames::ASR::preprocessorFile + "/weights/weight.bin";
  slowHub.addFile(repository, weights, std::string(8'000'000, 'w'));
  slowHub.script(repository, weights, {vesk::testing::LocalHub::Action::trickle(8 * 1024)});

  // Takes connections into its queue and never reads or answers them.
  HungSocket hungSocket;

  struct Case {
    const char* name;
    std::string hubURL;
    // Returns once the program is inside a transfer (or fails the test).
    std::function<void(RunningVesk&)> waitForTransfer;
  };
  const auto requestReached = [](vesk::testing::LocalHub& hub, const std::string& fragment) {
    return [&hub, fragment](RunningVesk& vesk) {
      const auto deadline = std::chrono::steady_clock::now() + vesk::testing::patience;
      while (hub.requestsFor(fragment).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
      ASSERT_FALSE(hub.requestsFor(fragment).empty()) << vesk.output();
    };
  };
  const Case cases[] = {
      {"a hub that holds the listing", silentHub.baseURL(), requestReached(silentHub, "/tree/main")},
      {"a socket that accepts and never answers", hungSocket.baseURL(),
       [&](RunningVesk& vesk) { ASSERT_TRUE(hungSocket.waitForConnection()) << vesk.output(); }},
      {"a long file download", slowHub.baseURL(),
       [&](RunningVesk& vesk) {
         // Every few seconds the log names the model, its bytes of the whole download,
         // the rate and the time left, and the file in flight.
         ASSERT_TRUE(vesk.waitForOutput("[vesk] downloading Parakeet TDT v3: ")) << vesk.output();
         EXPECT_TRUE(vesk.waitForOutput(" of 8.0 MB at ")) << vesk.output();
         EXPECT_TRUE(vesk.waitForOutput(" left; now " + weights + ": ")) << vesk.output();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk::testing::TempDir home;
    RunningVesk vesk(home.path(), c.hubURL);
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForOutput("loading Parakeet TDT v3")) << vesk.output();
    c.waitForTransfer(vesk);
    if (::testing::Test::HasFatalFailure()) break;  // the silent hub is still released below
    EXPECT_TRUE(vesk.running()) << vesk.output();
    // The program ends while the hub still holds the transfer: the quit does not wait
    // for it (the hubs let go long after the test's patience).
    vesk.signal(SIGINT);
    const auto status = vesk.waitForExit();
    EXPECT_TRUE(status) << "still running after SIGINT\n" << vesk.output();
    EXPECT_EQ(vesk.output().find("startup failed"), std::string::npos) << vesk.output();
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  release.notify_all();
}

TEST(VeskProgram, QuitEndsPromptlyWhileIndexingOrAMeetingWaitsOnAStalledDownload) {
  // Takes connections and never answers them: every download from it stalls.
  HungSocket hub;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& applicationDirectory)> prepare;
    // What the cut-off work leaves: nothing taken for whole that is not.
    std::function<void(const std::filesystem::path& applicationDirectory, const std::string& output)> check;
  };
  const Case cases[] = {
      // A dictation not yet indexed: indexing fetches the store's embedding model,
      // inside the store, where no cancellation reaches.
      {"the embedding model of the index pass",
       [](const std::filesystem::path& applicationDirectory) {
         std::filesystem::create_directories(applicationDirectory);
         vesk::VeskStore::open((applicationDirectory / "vesk.sqlite").string())
             ->recordDictation("the zeppelin hangar invoice", std::nullopt, std::nullopt, "2026-03-04T09:00:00Z",
                               "2026-03-04T09:00:05Z", 5000);
       },
       // The index pass is a call into the store, which a quit leaves behind at once.
       [](const std::filesystem::path& applicationDirectory, const std::string& output) {
         EXPECT_EQ(output.find("leaving background work unfinished"), std::string::npos) << output;
         std::error_code error;
         for (const auto& entry : std::filesystem::recursive_directory_iterator(applicationDirectory / "models", error))
           EXPECT_NE(entry.path().filename(), "model.onnx") << entry.path();
       }},
      // A recording an earlier run left unprocessed: processing fetches the diarizer.
      {"the diarizer of a meeting left unprocessed",
       [](const std::filesystem::path& applicationDirectory) {
         const auto recording = applicationDirectory / "recordings" / "2026-03-04T09-15-30Z.wav";
         std::filesystem::create_directories(recording.parent_path());
         vesk::WavStreamWriter writer(recording, 2, 16000);
         writer.append(std::vector<std::int16_t>(2 * 16000, 100));
         writer.finish();
         std::ofstream(recording.string() + ".processing")
             << R"({"startedAt":"2026-03-04T09:15:30Z","endedAt":"2026-03-04T09:15:31Z"})";
       },
       // The recording keeps its marker: the next launch processes it.
       [](const std::filesystem::path& applicationDirectory, const std::string& output) {
         const auto recording = applicationDirectory / "recordings" / "2026-03-04T09-15-30Z.wav";
         EXPECT_TRUE(std::filesystem::exists(recording.string() + ".processing")) << output;
         EXPECT_EQ(std::filesystem::file_size(recording), 44u + 4u * 16000);
         EXPECT_EQ(output.find("processing FAILED"), std::string::npos) << output;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk::testing::TempDir home;
    // The recognizer is in the cache: the hub serves only what the case needs.
    cacheTheRecognizer(home.path());
    const auto applicationDirectory = home.path() / "Library/Application Support/Vesk";
    c.prepare(applicationDirectory);

    RunningVesk vesk(home.path(), hub.baseURL());
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(hub.waitForConnection()) << vesk.output();
    // The socket never answers: a download that no token reaches (the store's, inside an
    // index pass) is left behind with the store's call at once; work of the loop's own (a
    // meeting's processing) is cut off by its token.
    vesk.signal(SIGTERM);
    const auto status = vesk.waitForExit();
    ASSERT_TRUE(status) << "still running after SIGTERM\n" << vesk.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_NE(vesk.output().find("bye."), std::string::npos) << vesk.output();
    c.check(applicationDirectory, vesk.output());
  }
}
