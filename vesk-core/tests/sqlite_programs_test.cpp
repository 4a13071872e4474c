// The store beside programs that use it as SQLite lets them: the sqlite3 shell and Python's
// sqlite3 module reading it (a read transaction held open), writing it, checkpointing it in
// every mode, backing it up and closing it last while Vesk records and a reader of this
// library reads; and readers that stop part-way through a read, or may only read, beside a
// writer recording.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/DesktopServices.hpp"
#include "tests/support/ForkedProcess.hpp"
#include "vesk-core/tests/dictating_process.hpp"
#include "vesk-core/tests/store_fixture.hpp"
#include "vesk-core/tests/store_writer.hpp"

namespace {

namespace fs = std::filesystem;
using vesk::testing::ForkedProcess;
using vesk_core::ffi::VeskStore;
using vesk_core::testing::RawDb;

// Runs a program to its end: "ok", or how it ended and what it printed.
std::string run(const std::vector<std::string>& argv) {
  std::string output;
  const int code = vesk::testing::runProgram(argv, &output);
  return code == 0 ? "ok" : "exit " + std::to_string(code) + ": " + output;
}

// Python's sqlite3 module with the store open until the test lets it go: inside a read
// transaction (`in_transaction`), or only open, so that it is the last to close.
class PythonConnection {
 public:
  PythonConnection(const fs::path& path, bool in_transaction) {
    static constexpr const char* kScript =
        "import sqlite3, sys\n"
        "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "if sys.argv[2] == 'read':\n"
        "    c.execute('BEGIN')\n"
        "n = c.execute('SELECT count(*) FROM sessions').fetchone()[0]\n"
        "print('open', n, flush=True)\n"
        "sys.stdin.read()\n"
        "if c.in_transaction:\n"
        "    c.execute('COMMIT')\n"
        "c.close()\n";
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execlp("python3", "python3", "-c", kScript, path.c_str(), in_transaction ? "read" : "open", nullptr);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_child_ = to_child[1];
    // Its line may come in several writes (an unbuffered Python writes each part of a print).
    for (char c; !said_.ends_with('\n') && ::read(from_child[0], &c, 1) == 1;) said_ += c;
    ::close(from_child[0]);
    if (said_.empty()) said_ = "nothing";
  }
  ~PythonConnection() { let_go(); }
  // "open {sessions}" once it holds the store.
  const std::string& said() const { return said_; }
  pid_t pid() const { return pid_; }
  // Closes its connection and waits for it to end: its exit status.
  int let_go() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGCONT);
    ::close(to_child_);
    const int status = vesk_core::testing::exit_status_of(pid_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::string said_;
};

int stored_so_far(const fs::path& events) {
  const auto all = vesk_core::testing::read_events(events);
  return static_cast<int>(std::ranges::count_if(all, [](const auto& event) { return event.kind == "ok"; }));
}

// Vesk records dictation after dictation (a process of its own) and a reader of this library
// (vesk-mcp) reads, while the sqlite3 shell and Python's sqlite3 module use the store as
// SQLite lets any program: one holds a read transaction open meanwhile, they checkpoint the
// log in every mode, write rows of their own, back the store up with `.backup` and
// `VACUUM INTO`, and one of them closes it last, after Vesk quit. Every dictation is stored,
// none refused, nothing is said or set aside, and the file is whole. The store took another
// program's checkpoint for a copy written over it: it said so, set aside a log still in use
// and removed the index under its connections, and later dictations failed as "database disk
// image is malformed".
TEST(OtherSqlitePrograms, UsingTheStoreAsSqliteLetsThemChangeNothingOfWhatVeskStores) {
  vesk::testing::TempDir dir;
  fs::create_directories(dir / "Vesk");
  fs::create_directories(dir / "kept");
  const auto path = dir / "Vesk" / "vesk.sqlite";
  ASSERT_TRUE(VeskStore::open(path.string()).has_value());
  const auto events = dir / "events";
  pid_t vesk =
      vesk_core::testing::start_dictating({path, events, dir / "stop", "vesk", 0, std::chrono::milliseconds(2), 1});
  // A failed assertion leaves no writer running, holding the test's output open.
  const std::shared_ptr<void> ended_at_exit(nullptr, [&vesk](void*) {
    if (vesk > 0 && ::kill(vesk, SIGKILL) == 0) vesk_core::testing::exit_status_of(vesk);
  });
  auto reader = VeskStore::open_read_only(path.string());
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  const auto read_meanwhile = [&](const std::string& after) {
    const auto count = (*reader)->dictation_count();
    EXPECT_TRUE(count.has_value()) << after << ": " << count.error().message;
    EXPECT_FALSE((*reader)->unseen_changes().has_value()) << after;
  };
  ASSERT_TRUE(vesk::testing::waitFor([&] { return stored_so_far(events) >= 3; }));

  const std::string shell_wait = ".timeout 5000";
  for (const bool read_transaction_held : {true, false}) {
    const std::string pass = read_transaction_held ? "beside a read" : "alone";
    std::vector<std::vector<std::string>> programs;
    // The checkpoints wait for no reader: one that cannot move all of the log says so and ends.
    for (const char* mode : {"PASSIVE", "FULL", "RESTART", "TRUNCATE"}) {
      programs.push_back({"sqlite3", path.string(), std::string("PRAGMA wal_checkpoint(") + mode + ")"});
      programs.push_back({"python3", "-c",
                          std::string("import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=0)\n"
                                      "c.execute('PRAGMA wal_checkpoint(") +
                              mode + ")').fetchall()\nc.close()",
                          path.string()});
    }
    programs.push_back(
        {"sqlite3", "-cmd", shell_wait, path.string(), "INSERT INTO projects (name) VALUES ('shell " + pass + "')"});
    programs.push_back({"python3", "-c",
                        "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n"
                        "c.execute(\"INSERT INTO projects (name) VALUES ('python " +
                            pass + "')\")\nc.commit()\nc.close()",
                        path.string()});
    programs.push_back({"sqlite3", "-cmd", shell_wait, path.string(),
                        ".backup '" + (dir / "kept" / ("backup " + pass)).string() + "'"});
    programs.push_back({"sqlite3", "-cmd", shell_wait, path.string(),
                        "VACUUM INTO '" + (dir / "kept" / ("vacuumed " + pass)).string() + "'"});
    std::optional<PythonConnection> held;
    if (read_transaction_held) {
      held.emplace(path, true);
      ASSERT_TRUE(held->said().starts_with("open ")) << held->said();
    }
    for (const auto& program : programs) {
      const std::string what = program.back() + (read_transaction_held ? ", a read transaction held" : "");
      const int before = stored_so_far(events);
      EXPECT_EQ(run(program), "ok") << what;
      ASSERT_TRUE(vesk::testing::waitFor([&] { return stored_so_far(events) >= before + 2; })) << what;
      read_meanwhile(what);
    }
  }
  for (const auto& kept : fs::directory_iterator(dir / "kept"))
    EXPECT_EQ(RawDb(kept.path()).column("PRAGMA integrity_check"), "ok") << kept.path();

  // Python's connection is the last to close: it moves the log into the file and removes it.
  {
    PythonConnection last(path, false);
    ASSERT_TRUE(last.said().starts_with("open ")) << last.said();
    std::ofstream(dir / "stop") << "";
    EXPECT_EQ(vesk_core::testing::exit_status_of(vesk), 0);
    vesk = -1;
    reader->reset();
    EXPECT_EQ(last.let_go(), 0);
  }
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir / "Vesk")) beside.insert(entry.path().filename());
  EXPECT_EQ(beside, std::set<std::string>{"vesk.sqlite"});

  std::vector<std::string> said, expected;
  for (const auto& event : vesk_core::testing::read_events(events)) {
    if (event.kind == "ok") expected.push_back(vesk_core::testing::dictated_text("vesk", event.number));
    if (event.kind == "failed" || event.kind == "notice") said.push_back(event.kind + " " + event.text);
  }
  EXPECT_EQ(said, std::vector<std::string>{});
  EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
  auto store = VeskStore::open(path.string());
  ASSERT_TRUE(store.has_value()) << store.error().message;
  std::vector<std::string> found;
  const auto dictations = (*store)->recent_dictations(1'000'000);
  ASSERT_TRUE(dictations.has_value()) << dictations.error().message;
  for (const auto& dictation : *dictations) found.push_back(dictation.raw_text);
  std::ranges::sort(expected);
  std::ranges::sort(found);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(RawDb(path).column("SELECT group_concat(name) FROM (SELECT name FROM projects ORDER BY name)"),
            "python alone,python beside a read,shell alone,shell beside a read");
}

// Readers that keep what SQLite lets a reader keep for as long as they like, beside Vesk
// recording 2,000 dictations and a store being opened: a read transaction held by Python's
// sqlite3 module, stopped (SIGSTOP) there; a reader of this library (vesk-mcp) stopped while it
// lists and searches; and, as root, a process of another user that may only read the folder,
// holding a read transaction through the index it can only read. Each dictation takes its
// usual time, and the store closes and opens again. Each dictation waited five seconds for the lock a reader
// held on the record beside the store (that user's too), and opening the store failed after
// five seconds as "kept locked by another program that writes it".
TEST(SlowReaders, NeverKeepVeskWaiting) {
  vesk::testing::TempDir dir;
  const auto folder = dir / "Vesk";
  fs::create_directories(folder);
  for (const auto& level : {dir.path(), folder}) fs::permissions(level, fs::perms(0755));
  const auto path = folder / "vesk.sqlite";
  {
    auto made = VeskStore::open(path.string());
    ASSERT_TRUE(made.has_value()) << made.error().message;
    ASSERT_EQ(vesk_core::testing::record_dictation(**made, "kept from before"), "ok");
  }
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  // Vesk: "open", "record N" and "close" answer with the slowest of them in milliseconds.
  auto vesk = ForkedProcess::start([path, ms_since, store = std::shared_ptr<VeskStore>(),
                                    written = 0](const std::string& request) mutable -> std::string {
    const auto start = Clock::now();
    if (request == "open") {
      auto opened = VeskStore::open(path.string());
      if (!opened) return opened.error().message;
      store = *opened;
      return std::to_string(ms_since(start));
    }
    if (request == "close") {
      store.reset();
      return std::to_string(ms_since(start));
    }
    int64_t slowest = 0;
    for (int i = std::stoi(request.substr(std::string("record ").size())); i > 0; --i) {
      const auto one = Clock::now();
      if (const auto done = vesk_core::testing::record_dictation(*store, "dictation " + std::to_string(++written));
          done != "ok")
        return done;
      slowest = std::max<int64_t>(slowest, ms_since(one));
    }
    return std::to_string(slowest);
  });
  ASSERT_TRUE(vesk.has_value()) << vesk.error();
  // vesk-mcp, listing and searching without a pause until it is stopped.
  auto mcp = ForkedProcess::start([path](const std::string&) -> std::string {
    auto opened = VeskStore::open_read_only(
        path.string(), vesk_core::testing::fake_factory(std::make_shared<vesk_core::testing::FakeModelLog>()));
    if (!opened) return opened.error().message;
    std::thread([store = *opened] {
      for (;;) {
        (void)store->list_sessions({}, {}, 1000, 0);
        (void)store->search("dictation", {}, {}, 10, "missing");
      }
    }).detach();
    return std::to_string(::getpid());
  });
  ASSERT_TRUE(mcp.has_value()) << mcp.error();
  // Another user, through the index it may only read.
  auto other_user = ForkedProcess::start(
      [path, db = static_cast<sqlite3*>(nullptr)](const std::string&) mutable -> std::string {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sessions", -1, &statement, nullptr);
        const bool read = sqlite3_step(statement) == SQLITE_ROW;
        return read ? "reading" : sqlite3_errmsg(db);  // the statement stays open: so does the read
      },
      vesk::testing::kNobody);

  PythonConnection python(path, true);
  ASSERT_TRUE(python.said().starts_with("open ")) << python.said();
  ASSERT_EQ(::kill(python.pid(), SIGSTOP), 0);
  const std::string mcp_pid = mcp->ask("read");
  ASSERT_EQ(mcp_pid.find_first_not_of("0123456789"), std::string::npos) << mcp_pid;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::kill(std::stoi(mcp_pid), SIGSTOP), 0);
  const bool as_another_user = other_user.has_value();
  if (as_another_user) {
    ASSERT_EQ(other_user->ask("read"), "reading");
  }

  // A reader that held the writer made it wait SQLite's whole busy timeout (5 s) on every
  // call: well below that, a busy machine's slow disk is no fault.
  constexpr int kWellBelowTheBusyWaitMs = 3000;
  const std::string opened = vesk->ask("open");
  ASSERT_EQ(opened.find_first_not_of("0123456789"), std::string::npos) << opened;
  EXPECT_LT(std::stoi(opened), kWellBelowTheBusyWaitMs) << "ms to open the store";
  for (int batch = 0; batch < 4; ++batch) {
    const std::string slowest = vesk->ask("record 500");
    ASSERT_EQ(slowest.find_first_not_of("0123456789"), std::string::npos) << slowest;
    EXPECT_LT(std::stoi(slowest), kWellBelowTheBusyWaitMs) << "ms for the slowest dictation of batch " << batch;
  }
  const std::string closed = vesk->ask("close");
  ASSERT_EQ(closed.find_first_not_of("0123456789"), std::string::npos) << closed;
  EXPECT_LT(std::stoi(closed), kWellBelowTheBusyWaitMs) << "ms to close the store";
  const auto start = Clock::now();
  auto second = VeskStore::open(path.string());
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_LT(ms_since(start), kWellBelowTheBusyWaitMs) << "ms to open the store beside them";
  EXPECT_EQ((*second)->dictation_count().value(), 2001);
  second->reset();

  ::kill(std::stoi(mcp_pid), SIGCONT);
  EXPECT_EQ(python.let_go(), 0);
  EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
  if (!as_another_user) GTEST_SKIP() << "no process of another user: " << other_user.error();
}

}  // namespace
