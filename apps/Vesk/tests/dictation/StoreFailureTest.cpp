// Dictations when the store cannot take them, on real database files through the
// store's C interface: a damaged database, junk in its place, a full disk and a
// read-only folder (file systems mounted for the test). Every dictation is pasted
// and kept in the pending file, the database file is never touched, and what was
// kept is stored once the store works again. And when another program puts another
// file in the store's place while Vesk runs, or holds its write lock.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/Vesk/tests/DamagedDatabase.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "apps/Vesk/tests/StoreLock.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vesk::testing::PipelineTest;
using vesk::testing::TestMount;

namespace {

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using vesk::testing::linesOf;

// The raw texts of the dictations a database holds, oldest first, read as vesk-mcp reads
// them: beside Vesk's writer, a second one is refused.
std::vector<std::string> storedTexts(const fs::path& database) {
  auto store = vesk::VeskStore::openReadOnly(database.string());
  std::vector<std::string> texts;
  for (const auto& record : store->recentDictations(100)) texts.insert(texts.begin(), record.rawText);
  return texts;
}

// Sets or clears a file's immutable flag (chattr +i / -i); the reason when the file
// system or the test's privileges do not allow it.
std::optional<std::string> setImmutable(const fs::path& file, bool immutable) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  int flags = 0;
  std::optional<std::string> refused;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    refused = std::strerror(errno);
  } else {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) refused = std::strerror(errno);
  }
  ::close(fd);
  return refused;
}

class StoreFailureTest : public PipelineTest {
 protected:
  const vesk::VeskPaths paths = vesk::VeskPaths::standard();
  const fs::path database = paths.store;
  const fs::path pendingFile = paths.applicationDirectory / "pending-dictations.jsonl";
  // Where dictations are kept when the database's folder cannot be written.
  const fs::path fallbackFile = paths.logs / "pending-dictations.jsonl";
  const fs::path logFile = paths.logs / "vesk.log";
  // The log's file copy, opened at the first start as the program opens it at launch, in
  // parts of `logPartBytes`; the program's own (where veskLog writes) when `programLog`.
  std::optional<vesk::VeskFileLog> fileLog;
  std::uint64_t logPartBytes = vesk::VeskFileLog::defaultPartBytes;
  bool programLog = false;

  void SetUp() override {
    PipelineTest::SetUp();
    fs::create_directories(paths.applicationDirectory);
    // The store's embedding model stays on this machine.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
  }
  void TearDown() override {
    PipelineTest::TearDown();
    unsetenv("REGISTRY_URL");
  }

  void recordDirectly(const std::vector<std::string>& texts) {
    auto store = vesk::VeskStore::open(database.string());
    for (const auto& text : texts)
      store->recordDictation(text, std::nullopt, std::nullopt, "2026-01-01T00:00:00Z", "2026-01-01T00:00:01Z", 1000);
  }

  // The pipeline as the program runs it, on the database file.
  void start() {
    auto env = environment();
    env.openStore = [](const fs::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
      return vesk::VeskStore::open(path.string());
    };
    env.openStoreReadOnly = [](const fs::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
      return vesk::VeskStore::openReadOnly(path.string());
    };
    if (!fileLog) fileLog.emplace(paths.logs, logPartBytes);
    env.fileLog = programLog ? &vesk::VeskFileLog::shared() : &*fileLog;
    pipeline = std::make_unique<vesk::DictationPipeline>(env);
    pipeline->start();
    ASSERT_TRUE(loop.runUntil([&] { return pipeline->modelsReady() && !pipeline->history().opening(); }));
    waitForKeptStored();
  }
  // Kept dictations are stored in the background.
  void waitForKeptStored() {
    ASSERT_TRUE(loop.runUntil([&] { return !pipeline->history().storing(); }));
  }
  // Quits, as the program does, and starts again.
  void restart() {
    pipeline->teardown();
    pipeline.reset();
    start();
  }

  // What the user does with a damaged database: its files go into another folder.
  void moveDatabase(const fs::path& aside) {
    fs::create_directories(aside);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::path file = database.string() + suffix;
      if (fs::exists(file)) fs::rename(file, aside / file.filename());
    }
  }

  std::string logText() const {
    std::string text;
    for (const auto& line : log.lines()) text += line + "\n";
    return text;
  }

  // A line of the log that begins with `start`: a kept dictation printed as its file holds it.
  bool printedAlone(const std::string& start) const {
    const auto lines = log.lines();
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(start); });
  }

  // Neither the store's folder nor the log folder can be written.
  std::pair<TestMount, TestMount> noFolderWritable() {
    fs::create_directories(paths.logs);
    return {TestMount::readOnly(paths.applicationDirectory), TestMount::readOnly(paths.logs)};
  }

  // Another program takes the store's write lock (the sqlite3 shell inside BEGIN EXCLUSIVE),
  // or has it open only.
  std::unique_ptr<vesk::testing::StoreLock> holdTheStore(
      vesk::testing::StoreLock::Hold hold = vesk::testing::StoreLock::Hold::writeLock) {
    auto lock =
        std::make_unique<vesk::testing::StoreLock>(database, dir.path() / ("lock-" + std::to_string(++locks_)), hold);
    EXPECT_TRUE(lock->held()) << lock->logText();
    return lock;
  }
  int locks_ = 0;

  void say(const std::string& text) {
    transcriber->text = text;
    const auto pastes = keyboard.posted.size();
    dictate();
    finishRun();
    EXPECT_EQ(keyboard.posted.size(), pastes + 4) << "\"" << text << "\" was not pasted";
    waitForKeptStored();
  }
};

}  // namespace

// A backup restored while Vesk runs (a copy moved into the store's place): the next
// dictation goes into it, and the log says that Vesk now stores into the file that lies
// there. After a restart the restored store holds its own dictations and the new one, never
// the old file's.
TEST_F(StoreFailureTest, ABackupMovedIntoTheStoresPlaceIsStoredIntoAndSaid) {
  start();
  say("before the restore");
  const auto backup = paths.applicationDirectory / "backup.sqlite";
  vesk::VeskStore::open(backup.string())
      ->recordDictation("kept in the backup", std::nullopt, std::nullopt, "2025-06-01T10:00:00Z",
                        "2025-06-01T10:00:01Z", 1000);
  fs::rename(backup, database);

  say("after the restore");
  EXPECT_TRUE(log.anyContains("the store at " + database.string() +
                              " was replaced by another file while Vesk had it open (a backup restored, a copy "
                              "moved into its place): from now on Vesk stores into the file that lies there."))
      << logText();
  restart();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"kept in the backup", "after the restore"}));
}

TEST_F(StoreFailureTest, ADamagedDatabaseIsLeftAsItIsAndWhatWasSaidIsStoredOnceItIsMovedAside) {
  recordDirectly({"one", "two", "three", "four"});
  vesk::testing::damageTable(database, "sessions");
  const auto damaged = contentOf(database);

  start();
  EXPECT_FALSE(log.anyContains("dictation(s) on record"));
  EXPECT_TRUE(log.anyContains("WARNING: the dictation store at " + database.string() +
                              " cannot be used — history is not being saved: the history database is damaged "
                              "(database disk image is malformed). Quit Vesk, move vesk.sqlite"))
      << logText();
  EXPECT_EQ(pipeline->statusLabel().substr(0, pipeline->statusLabel().find('\n')),
            "Ready — history not saved: database damaged");

  say("first words");
  say("second words");
  EXPECT_TRUE(log.contains(
      "WARNING: dictation not stored: the history database is damaged (database disk image is malformed) — kept in " +
      pendingFile.string() + " (2 waiting)."))
      << logText();
  EXPECT_EQ(linesOf(pendingFile).size(), 2u);
  EXPECT_EQ(contentOf(database), damaged);

  // The user moves the damaged files aside, as the notice says, and starts again.
  pipeline->teardown();
  pipeline.reset();
  EXPECT_EQ(contentOf(database), damaged);
  const fs::path aside = paths.applicationDirectory.parent_path() / "damaged";
  moveDatabase(aside);
  start();
  EXPECT_TRUE(log.anyContains("stored 2 kept dictation(s) from " + pendingFile.string()));
  EXPECT_FALSE(fs::exists(pendingFile));
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"first words", "second words"}));
  EXPECT_EQ(contentOf(aside / "vesk.sqlite"), damaged);
}

TEST_F(StoreFailureTest, DamageFoundByAWriteClosesTheDatabaseUntouched) {
  recordDirectly({"one", "two"});
  vesk::testing::damageTable(database, "segments");
  const auto damaged = contentOf(database);
  start();
  EXPECT_TRUE(log.anyContains("(2 dictation(s) on record)."));
  EXPECT_NE(pipeline->store(), nullptr);

  say("found the damage");
  EXPECT_EQ(pipeline->store(), nullptr);
  EXPECT_EQ(pipeline->statusLabel().substr(0, pipeline->statusLabel().find('\n')),
            "Ready — history not saved: database damaged");
  say("after the damage");
  EXPECT_EQ(linesOf(pendingFile).size(), 2u);
  // The same damaged file is not opened again.
  EXPECT_EQ(vesk::testing::countLinesStartingWith(vesk::veskLogCategory, "store open at "), 1);
  EXPECT_EQ(contentOf(database), damaged);

  // Moved aside while Vesk runs: the next dictation starts a new history with what was kept.
  const fs::path aside = paths.applicationDirectory.parent_path() / "damaged";
  moveDatabase(aside);
  say("into a new history");
  EXPECT_EQ(storedTexts(database),
            (std::vector<std::string>{"found the damage", "after the damage", "into a new history"}));
  EXPECT_EQ(contentOf(aside / "vesk.sqlite"), damaged);
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
}

TEST_F(StoreFailureTest, JunkInPlaceOfTheDatabaseIsNeverWrittenOver) {
  const std::string junk = "these are notes, not a database\n" + std::string(5000, 'x');
  std::ofstream(database, std::ios::binary) << junk;

  start();
  EXPECT_TRUE(log.anyContains("WARNING: the dictation store at " + database.string() +
                              " cannot be used — history is not being saved: the history database is damaged "
                              "(file is not a database)"))
      << logText();
  EXPECT_EQ(pipeline->store(), nullptr);
  say("kept words");
  EXPECT_EQ(linesOf(pendingFile).size(), 1u);
  restart();
  say("more kept words");
  EXPECT_EQ(linesOf(pendingFile).size(), 2u);
  EXPECT_EQ(contentOf(database), junk);
  EXPECT_EQ(pipeline->statusLabel().substr(0, pipeline->statusLabel().find('\n')),
            "Ready — history not saved: database damaged");
}

// What stands there is named, with what to do: the status line once said only "store
// failing" and the log "disk I/O error", while the advice sent the user to the log.
TEST_F(StoreFailureTest, AFifoOrAFolderInPlaceOfTheDatabaseIsNamedAndMovingItAsideHelps) {
  for (const std::string kind : {"a FIFO", "a folder"}) {
    SCOPED_TRACE(kind);
    if (kind == "a FIFO") {
      ASSERT_EQ(::mkfifo(database.c_str(), 0600), 0);
    } else {
      fs::create_directory(database);
    }
    start();
    EXPECT_TRUE(log.contains("WARNING: the dictation store at " + database.string() +
                             " cannot be used — history is not being saved: " + database.string() + " is " + kind +
                             ", not a database file. Move it out of " + database.parent_path().string() +
                             ": Vesk keeps its history in a file of that name. At the next dictation Vesk starts a "
                             "new history there and stores the dictations it kept."))
        << logText();
    EXPECT_EQ(pipeline->statusLabel().substr(0, pipeline->statusLabel().find('\n')),
              "Ready — history not saved: vesk.sqlite is " + kind);
    say("kept while " + kind + " stood there");
    fs::remove(database);
    say("after it went");
    EXPECT_EQ(storedTexts(database),
              (std::vector<std::string>{"kept while " + kind + " stood there", "after it went"}));
    pipeline->teardown();
    pipeline.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
  }
}

TEST_F(StoreFailureTest, AFullDiskKeepsDictationsElsewhereAndTheyAreStoredWhenThereIsRoomAgain) {
  auto disk = TestMount::small(paths.applicationDirectory, 2 << 20);
  start();
  say("before the disk filled");
  EXPECT_TRUE(log.contains("dictation #1 stored."));

  // Something else fills the disk.
  const fs::path filler = paths.applicationDirectory / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(64 << 10, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  say("while the disk is full");
  say("still full");
  EXPECT_EQ(pipeline->statusLabel().substr(0, pipeline->statusLabel().find('\n')),
            "Ready — history not saved: disk full");
  EXPECT_NE(pipeline->statusLabel().find("Free some space"), std::string::npos) << pipeline->statusLabel();
  // Nothing fits beside the database: the dictations wait in the log folder. The
  // first one kept says what to do.
  EXPECT_TRUE(log.contains("WARNING: dictation not stored: the disk holding " + paths.applicationDirectory.string() +
                           " is full — kept in " + fallbackFile.string() +
                           " (1 waiting). Free some space on that disk. Vesk stores the dictations it kept at the "
                           "next dictation."))
      << logText();
  EXPECT_TRUE(log.contains("WARNING: dictation not stored: the disk holding " + paths.applicationDirectory.string() +
                           " is full — kept in " + fallbackFile.string() + " (2 waiting)."));
  EXPECT_FALSE(fs::exists(pendingFile));
  EXPECT_EQ(linesOf(fallbackFile).size(), 2u);

  fs::remove(filler);
  say("after space was freed");
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"before the disk filled", "while the disk is full",
                                                             "still full", "after space was freed"}));
  EXPECT_FALSE(fs::exists(fallbackFile));
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
}

TEST_F(StoreFailureTest, ADiskFullAtStartIsSaidAsSuch) {
  auto disk = TestMount::small(paths.applicationDirectory, 256 << 10);
  std::ofstream(paths.applicationDirectory / "filler", std::ios::binary) << std::string(256 << 10, 'f');
  start();
  EXPECT_TRUE(log.anyContains("WARNING: the dictation store at " + database.string() +
                              " cannot be used — history is not being saved: the disk holding " +
                              paths.applicationDirectory.string() + " is full"))
      << logText();
  say("kept while full");
  EXPECT_EQ(linesOf(fallbackFile).size(), 1u);
}

TEST_F(StoreFailureTest, AReadOnlyFolderKeepsDictationsUntilItIsWritableAgain) {
  recordDirectly({"from before"});
  const auto before = contentOf(database);
  auto folder = TestMount::readOnly(paths.applicationDirectory);

  start();
  EXPECT_TRUE(log.anyContains("WARNING: the dictation store at " + database.string() +
                              " cannot be used — history is not being saved: Vesk cannot write in " +
                              paths.applicationDirectory.string()))
      << logText();
  EXPECT_EQ(pipeline->statusLabel().substr(0, pipeline->statusLabel().find('\n')),
            "Ready — history not saved: folder read-only");
  // The history stays readable: the database is opened read-only for the library.
  EXPECT_TRUE(log.contains("store open read-only at " + database.string() +
                           " (1 dictation(s) on record): the library shows its history."))
      << logText();
  ASSERT_NE(pipeline->readableStore(), nullptr);
  EXPECT_EQ(pipeline->store(), nullptr);
  say("said while read-only");
  EXPECT_EQ(linesOf(fallbackFile).size(), 1u);
  EXPECT_EQ(contentOf(database), before);
  const auto shown = pipeline->readableStore()->listSessions(std::nullopt, std::nullopt, 10, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front().preview, "from before");
  const auto notice = pipeline->history().notice().value_or("");
  EXPECT_NE(notice.find(" Until then the library shows the history stored before, read-only. The 1 dictation(s) not "
                        "stored yet wait in " +
                        fallbackFile.string() + "."),
            std::string::npos)
      << notice;

  // Mended while Vesk runs: the next dictation opens the store and stores both.
  folder.makeWritable();
  say("said once writable");
  EXPECT_EQ(storedTexts(database),
            (std::vector<std::string>{"from before", "said while read-only", "said once writable"}));
  EXPECT_FALSE(fs::exists(fallbackFile));
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
  // The library reads through a reader connection of its own beside the store now.
  EXPECT_NE(pipeline->readableStore(), pipeline->store());
  EXPECT_EQ(pipeline->readableStore()->listSessions(std::nullopt, std::nullopt, 10, 0).size(), 3u);
}

// The folder can be written, the database file cannot: the file is named, and once it
// can be written the next dictation stores what was kept.
TEST_F(StoreFailureTest, AReadOnlyDatabaseFileIsNamedAndStoredIntoOnceItIsWritable) {
  recordDirectly({"from before"});
  if (const auto refused = setImmutable(database, true)) GTEST_SKIP() << "chattr +i is refused here: " << *refused;
  struct Mend {
    fs::path file;
    ~Mend() { setImmutable(file, false); }
  } mend{database};
  start();
  const std::string why = "Vesk cannot write " + database.string() + " (Operation not permitted)";
  EXPECT_TRUE(log.anyContains("WARNING: the dictation store at " + database.string() +
                              " cannot be used — history is not being saved: " + why +
                              ". Make vesk.sqlite writable for your user again (chmod u+w;"))
      << logText();
  EXPECT_EQ(pipeline->statusLabel().substr(0, pipeline->statusLabel().find('\n')),
            "Ready — history not saved: vesk.sqlite read-only");
  ASSERT_NE(pipeline->readableStore(), nullptr);
  EXPECT_EQ(pipeline->readableStore()->dictationCount(), 1);
  say("while read-only");
  say("still read-only");
  EXPECT_TRUE(
      log.contains("WARNING: dictation not stored: " + why + " — kept in " + pendingFile.string() + " (2 waiting)."))
      << logText();
  EXPECT_EQ(linesOf(pendingFile).size(), 2u);

  ASSERT_EQ(setImmutable(database, false), std::nullopt);
  say("once writable");
  EXPECT_EQ(storedTexts(database),
            (std::vector<std::string>{"from before", "while read-only", "still read-only", "once writable"}));
  EXPECT_FALSE(fs::exists(pendingFile));
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
}

// Another program holds the store's write lock (the sqlite3 shell inside BEGIN EXCLUSIVE),
// as another tool's long transaction does: the paste's keys go out and the clipboard comes
// back while the store still waits for the lock, and the dictation is stored once the lock
// goes. A quit while the store is locked waits for its answer and says so: that dictation
// is stored too, none is kept.
TEST_F(StoreFailureTest, AStoreLockedByAnotherProgramHoldsNeitherThePasteNorTheDictation) {
  start();
  pasteboard.setString("what was on the clipboard");
  int run = 0;
  for (const bool quitWhileLocked : {false, true}) {
    SCOPED_TRACE(quitWhileLocked ? "a quit while the store is locked" : "the lock let go after the paste");
    ++run;
    const auto lock = holdTheStore();

    const std::string said = quitWhileLocked ? "said before quitting" : "said while locked";
    transcriber->text = said;
    const auto pastes = keyboard.posted.size();
    dictate();
    ASSERT_TRUE(loop.runUntil([&] { return pasteboard.string() == said; })) << logText();
    loop.advance(130ms);  // Command-V
    EXPECT_EQ(keyboard.posted.size(), pastes + 4);
    loop.advance(300ms);
    EXPECT_TRUE(loop.runUntil([&] { return pasteboard.string() == "what was on the clipboard"; })) << logText();
    // The store has not answered: it still waits for the lock.
    const auto stored = "dictation #" + std::to_string(run) + " stored.";
    EXPECT_FALSE(log.contains(stored)) << logText();
    EXPECT_FALSE(log.anyContains("not stored")) << logText();

    std::thread letGoLater([&] {
      if (quitWhileLocked) {
        vesk::testing::waitFor([&] { return log.anyContains("quitting while 1 dictation(s) handed to the store"); });
      }
      lock->letGo();
    });
    if (quitWhileLocked) {
      pipeline->teardown();
    } else {
      EXPECT_TRUE(loop.runUntil([&] { return log.contains(stored); })) << logText();
    }
    letGoLater.join();
    EXPECT_EQ(lock->waitForExit(), 0) << lock->logText();
    EXPECT_TRUE(log.contains(stored)) << logText();
  }
  EXPECT_TRUE(log.anyContains("the store answered after ")) << logText();
  EXPECT_FALSE(log.anyContains("not stored")) << logText();
  EXPECT_FALSE(fs::exists(pendingFile));
  pipeline.reset();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"said while locked", "said before quitting"}));
}

// Another program holds the store's write lock, as the sqlite3 shell inside BEGIN EXCLUSIVE
// does, from before the first of three dictations said in a row: SQLite's wait for the lock
// is waited once, not once for each (the three are kept when the first is refused), and once
// the lock goes they are stored by Vesk itself, in the order said, without another dictation.
TEST_F(StoreFailureTest, DictationsSaidBehindALockWaitForItOnceAndAreStoredInOrderWhenItGoes) {
  start();
  pasteboard.setString("what was on the clipboard");
  const auto lock = holdTheStore();
  for (const auto* text : {"first behind the lock", "second behind the lock", "third behind the lock"}) {
    transcriber->text = text;
    dictate();
    ASSERT_TRUE(loop.runUntil([&] { return pasteboard.string() == text; })) << logText();
    loop.advance(500ms);
  }
  // Kept together once the first is refused: the others were not offered behind it.
  ASSERT_TRUE(loop.runUntil([&] { return fs::exists(pendingFile) && linesOf(pendingFile).size() == 3; })) << logText();
  EXPECT_EQ(std::ranges::count_if(log.lines(),
                                  [](const std::string& line) {
                                    return line.find("WARNING: dictation not stored") != std::string::npos;
                                  }),
            1)
      << logText();

  lock->letGo();
  EXPECT_EQ(lock->waitForExit(), 0) << lock->logText();
  // Tried again every second.
  for (int second = 0; second < 30 && fs::exists(pendingFile); ++second) {
    loop.advance(1s);
    loop.runUntil([&] { return !pipeline->history().storing(); });
  }
  EXPECT_FALSE(fs::exists(pendingFile)) << logText();
  pipeline.reset();
  EXPECT_EQ(storedTexts(database),
            (std::vector<std::string>{"first behind the lock", "second behind the lock", "third behind the lock"}));
}

// A backup larger than the store copied over it in place (cp, rsync --inplace) while another
// program has the store open: SQLite reads the copy through that program's index of the file
// before, which tells of fewer pages, so the store refuses the dictation (truthfully) until
// that program closes the store; Vesk keeps it and stores it by itself once it has, without
// waiting for another dictation.
TEST_F(StoreFailureTest, ALargerCopyOverTheStoreWhileAnotherProgramHasItOpenIsStoredIntoOnceItCloses) {
  start();
  say("before the copy");
  const auto backup = paths.applicationDirectory / "backup.sqlite";
  {
    auto store = vesk::VeskStore::open(backup.string());
    for (int i = 0; i < 60; ++i) {
      store->recordDictation("in the backup " + std::to_string(i) + std::string(400, '.'), std::nullopt, std::nullopt,
                             "2025-06-01T10:00:00Z", "2025-06-01T10:00:01Z", 1000);
    }
  }
  const auto shell = holdTheStore(vesk::testing::StoreLock::Hold::open);
  // At rest: the log is moved into the file, as the app's idle checkpoint does a second after
  // a write, so that the copy is what the path holds.
  const fs::path wal = database.string() + "-wal";
  ASSERT_TRUE(vesk::testing::waitFor([&] {
    pipeline->history().store()->checkpointWhenIdle();
    return !fs::exists(wal) || fs::file_size(wal) == 0;
  })) << logText();
  ASSERT_GT(fs::file_size(backup), fs::file_size(database));
  ASSERT_EQ(vesk::testing::runProgram({"cp", backup.string(), database.string()}), 0);

  transcriber->text = "while it is held open";
  dictate();
  finishRun();
  ASSERT_TRUE(loop.runUntil([&] { return fs::exists(pendingFile); })) << logText();
  EXPECT_TRUE(
      log.anyContains("WARNING: dictation not stored: another program keeps the history database open (the "
                      "store at " +
                      database.string() + " reads as damaged through the index SQLite keeps beside it"))
      << logText();

  // Each second the app asks for the idle checkpoint, and the history tries what it kept again.
  const auto aSecond = [&] {
    if (const auto store = pipeline->history().store()) store->checkpointWhenIdle();
    loop.advance(1s);
    loop.runUntil([&] { return !pipeline->history().opening() && !pipeline->history().storing(); });
  };
  // While the other program has it open, the dictation stays kept, said once.
  for (int second = 0; second < 3; ++second) aSecond();
  EXPECT_TRUE(fs::exists(pendingFile)) << logText();
  EXPECT_EQ(std::ranges::count_if(log.lines(),
                                  [](const std::string& line) { return line.find("WARNING") != std::string::npos; }),
            1)
      << logText();

  shell->letGo();
  EXPECT_EQ(shell->waitForExit(), 0) << shell->logText();
  for (int second = 0; second < 30 && fs::exists(pendingFile); ++second) aSecond();
  EXPECT_FALSE(fs::exists(pendingFile)) << logText();
  EXPECT_FALSE(pipeline->history().problem()) << logText();
  pipeline.reset();
  const auto texts = storedTexts(database);
  ASSERT_EQ(texts.size(), 61u);
  EXPECT_EQ(texts.front(), "in the backup 0" + std::string(400, '.'));
  EXPECT_EQ(texts.back(), "while it is held open");
}

// A quit while another program holds the store's lock: it waits for the store's answer a
// bound at most (SQLite alone would wait 5 s), says so, and keeps the dictation for the next
// start, which stores it once, whether the lock outlasted the program or went just as the
// quit stopped waiting, in time for the store to take it as well.
TEST_F(StoreFailureTest, AQuitWhileAnotherProgramHoldsTheStoreKeepsTheDictationAndTheNextStartStoresItOnce) {
  for (const bool letGoAtTheBound : {false, true}) {
    SCOPED_TRACE(letGoAtTheBound ? "the lock goes as the quit stops waiting" : "the lock outlasts the program");
    fs::remove_all(paths.applicationDirectory);
    fs::create_directories(paths.applicationDirectory);
    start();
    const auto lock = holdTheStore();
    transcriber->text = "said before quitting";
    dictate();
    ASSERT_TRUE(loop.runUntil([&] { return pasteboard.string() == "said before quitting"; })) << logText();
    loop.advance(500ms);
    ASSERT_EQ(pipeline->history().handedOver(), 1u);
    pipeline->teardown();
    EXPECT_TRUE(log.anyContains("quitting while 1 dictation(s) handed to the store wait for its answer: kept in " +
                                pendingFile.string()))
        << logText();
    EXPECT_TRUE(log.anyContains("the store has not answered within ")) << logText();
    EXPECT_EQ(linesOf(pendingFile).size(), 1u);
    if (letGoAtTheBound) lock->letGo();
    // The store's call still waiting for the lock ends with the history: it either stores the
    // dictation (the lock gone) or is refused.
    pipeline.reset();
    lock->letGo();
    EXPECT_EQ(lock->waitForExit(), 0) << lock->logText();
    EXPECT_EQ(storedTexts(database).size(), letGoAtTheBound ? 1u : 0u);
    start();
    EXPECT_FALSE(fs::exists(pendingFile)) << logText();
    EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"said before quitting"})) << logText();
    pipeline->teardown();
    pipeline.reset();
  }
}

TEST_F(StoreFailureTest, AQuitWhileTheStoreFailsKeepsTheDictationsForTheNextStart) {
  std::ofstream(database, std::ios::binary) << "junk";
  start();
  say("said before quitting");
  pipeline->teardown();
  pipeline.reset();
  fs::remove(database);
  start();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"said before quitting"}));
}

TEST_F(StoreFailureTest, ADamagedPendingFileIsSetAsideAndWhatCanBeReadInItIsStored) {
  const std::string kept =
      R"({"rawText":"readable one","cleanedText":null,"appContext":null,"startedAt":"2026-01-01T00:00:00Z","endedAt":"2026-01-01T00:00:01Z","durationMs":1000})"
      "\n"
      "{\"rawText\":\"cut off in the mid\n"
      R"({"rawText":"readable two","cleanedText":"Readable two.","appContext":"com.example.editor","startedAt":"2026-01-01T00:01:00Z","endedAt":"2026-01-01T00:01:02Z","durationMs":2000})"
      "\n";
  std::ofstream(pendingFile, std::ios::binary) << kept;

  start();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"readable one", "readable two"}));
  std::vector<fs::path> setAside;
  for (const auto& entry : fs::directory_iterator(paths.applicationDirectory)) {
    if (entry.path().filename().string().starts_with("pending-dictations.damaged-")) setAside.push_back(entry.path());
  }
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_EQ(contentOf(setAside[0]), kept);
  EXPECT_FALSE(fs::exists(pendingFile));
  EXPECT_TRUE(log.anyContains("WARNING: " + pendingFile.string() + " is damaged (line 2 of 3 cannot be read"))
      << logText();
  EXPECT_TRUE(log.anyContains("set aside as " + setAside[0].string()));
}

TEST_F(StoreFailureTest, AKeptDictationAlreadyStoredIsNotStoredTwice) {
  // A run stored this dictation and ended before it could take it off the file.
  vesk::VeskStore::open(database.string())
      ->recordDictation("stored before the crash", std::nullopt, "com.example.editor", "2026-01-01T00:00:00Z",
                        "2026-01-01T00:00:02Z", 2000);
  std::ofstream(pendingFile) << vesk::PendingDictations::line({"stored before the crash", std::nullopt,
                                                               "com.example.editor", "2026-01-01T00:00:00Z",
                                                               "2026-01-01T00:00:02Z", 2000})
                             << "\n"
                             << vesk::PendingDictations::line({"not stored yet", std::nullopt, std::nullopt,
                                                               "2026-01-01T00:01:00Z", "2026-01-01T00:01:01Z", 1000})
                             << "\n";
  start();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"stored before the crash", "not stored yet"}));
  EXPECT_FALSE(fs::exists(pendingFile));
}

// Neither folder nor the log can be written: what is said promises nothing, and says
// that the dictations are lost should Vesk quit.
TEST_F(StoreFailureTest, WhenNoFileNorTheLogTakesThemTheDictationsAreSaidToBeLost) {
  std::optional<std::pair<TestMount, TestMount>> readOnly = noFolderWritable();
  start();
  ::testing::internal::CaptureStdout();
  say("nowhere to write this");
  say("nor this");
  // Nothing claims to be in a log that cannot be written, once or again with the next dictation.
  const auto saidMeanwhile = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(saidMeanwhile.find("kept in this log only"), std::string::npos) << saidMeanwhile;
  const std::string noFile = "no file of kept dictations can be written (" + pendingFile.string() +
                             ": Read-only file system; " + fallbackFile.string() + ": Read-only file system)";
  EXPECT_TRUE(log.anyContains("WARNING: dictation not stored: Vesk cannot write in " +
                              paths.applicationDirectory.string() + " (Read-only file system) — held in memory only " +
                              "(1 waiting): " + noFile + ", nor the log " + logFile.string() +
                              " (Read-only file system), so it is lost if Vesk quits before the store works again."))
      << logText();
  const auto label = pipeline->statusLabel();
  EXPECT_NE(label.find("The 2 dictation(s) not stored yet are held in memory, as " + noFile + ": the log " +
                       logFile.string() +
                       " cannot be written either (Read-only file system), so they are lost should Vesk quit first."),
            std::string::npos)
      << label;
  EXPECT_EQ(label.find("written to its log"), std::string::npos) << label;
  EXPECT_TRUE(label.ends_with("\nThe log " + logFile.string() + " is not being kept: Read-only file system.")) << label;

  ::testing::internal::CaptureStdout();
  pipeline->teardown();
  const auto printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(log.contains("WARNING: 2 dictation(s) not stored could not be kept anywhere: " + noFile +
                           ", nor the log " + logFile.string() +
                           " (Read-only file system). They are lost; here they are on standard output, as " +
                           pendingFile.string() + " would hold them:"))
      << logText();
  EXPECT_TRUE(printedAlone(R"({"rawText":"nor this",)")) << logText();

  // Put into that file as the text says (the lines that follow it, up to the log's
  // next line), they are stored at the next start.
  const std::string heading = " would hold them:\n";
  const auto after = printed.find(heading);
  ASSERT_NE(after, std::string::npos) << printed;
  std::istringstream lines(printed.substr(after + heading.size()));
  std::string kept;
  for (std::string line; std::getline(lines, line) && !line.starts_with("[vesk] ");) kept += line + "\n";
  pipeline.reset();
  readOnly.reset();
  std::ofstream(pendingFile) << kept;
  start();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"nowhere to write this", "nor this"})) << logText();
  EXPECT_FALSE(log.anyContains("damaged")) << logText();
}

// A full disk with room for one more short line in the log's last page: the first
// dictation goes into the log and says so, the second cannot and says it is lost.
TEST_F(StoreFailureTest, OnAFullDiskEachDictationSaysWhetherTheLogTookIt) {
  // The process's own log file opens before the small disk comes (when this test runs
  // first), so that only the copies use the room left on it.
  vesk::veskLog("the test's disk is not mounted yet.");
  auto disk = TestMount::small(paths.applicationDirectory.parent_path().parent_path(), 2 << 20);
  fs::create_directories(paths.applicationDirectory);
  fs::create_directories(paths.logs);
  start();
  say("before the disk filled");
  // The log's last page keeps 3000 bytes of room; the rest of the disk is taken.
  const auto pad = [&](std::uintmax_t size) {
    const auto bare = vesk::VeskFileLog::formatLine(std::chrono::system_clock::now(), ::getpid(), "").size();
    return static_cast<std::size_t>(((1096 - static_cast<std::int64_t>(size + bare)) % 4096 + 4096) % 4096);
  };
  fileLog->write("padding " + std::string(pad(fs::file_size(logFile) + 8), 'p'));
  ASSERT_EQ(fs::file_size(logFile) % 4096, 1096u);
  {
    const int filler = ::open((paths.logs / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    static const std::string page(4096, 'f');
    while (::write(filler, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
    }
    ::close(filler);
  }
  const std::string longText = "a long one " + std::string(5000, 'l');
  say("a short one");
  say(longText);
  const std::string noFile = "no file of kept dictations can be written (" + pendingFile.string() +
                             ": No space left on device; " + fallbackFile.string() + ": No space left on device)";
  EXPECT_TRUE(log.anyContains("— held in memory (1 waiting) and copied into the log " + logFile.string() + ", as " +
                              noFile + "."))
      << logText();
  EXPECT_TRUE(log.anyContains("— held in memory only (2 waiting): " + noFile + ", nor the log " + logFile.string() +
                              " (No space left on device), so it is lost if Vesk quits before the store works again."))
      << logText();
  const auto inTheLog = contentOf(logFile);
  EXPECT_NE(inTheLog.find(R"(] dictation kept in this log only: {"rawText":"a short one",)"), std::string::npos);
  EXPECT_EQ(inTheLog.find("a long one"), std::string::npos);
  const auto notice = pipeline->history().notice().value_or("");
  EXPECT_NE(notice.find("The 2 dictation(s) not stored yet are held in memory, as " + noFile + ": 1 of them are " +
                        "copied in the log " + logFile.string() + ", the other 1 are lost should Vesk quit first, " +
                        "as the log cannot be written either (No space left on device)."),
            std::string::npos)
      << notice;

  pipeline->teardown();
  EXPECT_TRUE(log.contains("WARNING: 1 dictation(s) not stored are in no file of kept dictations (" +
                           pendingFile.string() + ": No space left on device; " + fallbackFile.string() +
                           ": No space left on device), only in the log " + logFile.string() +
                           ": Vesk takes them back from there when it starts again."))
      << logText();
  EXPECT_TRUE(log.anyContains("WARNING: 1 dictation(s) not stored could not be kept anywhere: "));
  EXPECT_TRUE(printedAlone(R"({"rawText":"a long one )"));

  // Room again: the next start takes the copy back from the log and stores it, once.
  pipeline.reset();
  fs::remove(paths.logs / "filler");
  log.clear();
  start();
  EXPECT_TRUE(log.contains("took back 1 dictation(s) copied into the log " + logFile.string() +
                           " when no file of kept dictations could take them: they are kept in " +
                           pendingFile.string() + ", to be stored."))
      << logText();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"before the disk filled", "a short one"}));
  EXPECT_FALSE(fs::exists(pendingFile));
  // Deleted from the history, it stays deleted: the log says its copy was taken back.
  const auto stored = pipeline->store()->recentDictations(1);
  ASSERT_EQ(stored.size(), 1u);
  pipeline->store()->deleteDictation(stored[0].id);
  log.clear();
  restart();
  EXPECT_FALSE(log.anyContains("took back")) << logText();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"before the disk filled"}));
}

TEST_F(StoreFailureTest, KeptDictationsStoredAlreadyAreRecognisedWhereverTheyStand) {
  // A run stored two kept dictations, then a newer one, and ended before it could
  // take the two off the file. The cleaned text of the first is its raw text.
  const vesk::PendingDictation first{"first words",          "first words",          "com.example.editor",
                                     "2026-01-01T00:00:00Z", "2026-01-01T00:00:02Z", 2000};
  const vesk::PendingDictation second{"second words",         "Second words.",        std::nullopt,
                                      "2026-01-01T00:01:00Z", "2026-01-01T00:01:01Z", 1000};
  const vesk::PendingDictation notYet{"not stored yet",       std::nullopt,           std::nullopt,
                                      "2026-01-01T00:02:00Z", "2026-01-01T00:02:01Z", 1000};
  {
    auto store = vesk::VeskStore::open(database.string());
    for (const auto& kept : {first, second}) {
      store->recordDictation(kept.rawText, kept.cleanedText, kept.appContext, kept.startedAt, kept.endedAt,
                             kept.durationMs);
    }
  }
  recordDirectly({"newer words"});
  std::ofstream(pendingFile) << vesk::PendingDictations::line(first) << "\n"
                             << vesk::PendingDictations::line(second) << "\n"
                             << vesk::PendingDictations::line(notYet) << "\n";
  start();
  EXPECT_EQ(storedTexts(database),
            (std::vector<std::string>{"first words", "second words", "newer words", "not stored yet"}));
  EXPECT_TRUE(log.anyContains("2 kept dictation(s) from " + pendingFile.string() + " were stored already"))
      << logText();
  EXPECT_TRUE(log.anyContains("stored 1 kept dictation(s) from " + pendingFile.string() + "."));
  EXPECT_FALSE(fs::exists(pendingFile));
}

TEST_F(StoreFailureTest, AFileOfStoredDictationsThatCannotBeRemovedIsSaidAndRemovedOnceItCan) {
  fs::create_directories(paths.logs);
  auto data = TestMount::readOnly(paths.applicationDirectory);
  start();
  say("one");
  say("two");
  EXPECT_EQ(linesOf(fallbackFile).size(), 2u);

  // The store's folder mended, the log folder read-only: the two are stored, but the
  // file that lists them stays.
  data.makeWritable();
  auto logs = TestMount::readOnly(paths.logs);
  say("three");
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(log.anyContains("WARNING: the pending file is out of date (" + fallbackFile.string() +
                              " cannot be removed: Read-only file system)"))
      << logText();
  EXPECT_EQ(linesOf(fallbackFile).size(), 2u);

  // The next start recognises them as stored; the first dictation once the folder is
  // mended removes the file.
  restart();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(log.anyContains("2 kept dictation(s) from " + fallbackFile.string() + " were stored already"));
  logs.makeWritable();
  say("four");
  EXPECT_FALSE(fs::exists(fallbackFile));
  EXPECT_TRUE(log.contains("the pending file is up to date again."));
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"one", "two", "three", "four"}));
}

// Both files hold kept dictations when removing one failed: the log names each.
TEST_F(StoreFailureTest, KeptDictationsStoredFromBothFilesNameEach) {
  fs::create_directories(paths.logs);
  const auto kept = [](const std::string& text, const std::string& at) {
    return vesk::PendingDictations::line({text, std::nullopt, std::nullopt, at, at, 1000}) + "\n";
  };
  std::ofstream(pendingFile) << kept("beside the store", "2026-01-01T00:00:01Z")
                             << kept("in both", "2026-01-01T00:00:03Z");
  std::ofstream(fallbackFile) << kept("in the log folder", "2026-01-01T00:00:02Z")
                              << kept("in both", "2026-01-01T00:00:03Z");
  start();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{"beside the store", "in the log folder", "in both"}));
  EXPECT_TRUE(log.contains("stored 3 kept dictation(s) from " + pendingFile.string() + " (2) and " +
                           fallbackFile.string() + " (1)."))
      << logText();
  EXPECT_FALSE(fs::exists(pendingFile));
  EXPECT_FALSE(fs::exists(fallbackFile));
}

// A dictated text that holds a line break and then a line shaped like a copy in the log (a
// text read aloud, a snippet pasted into the words), as the log writes its transcript line,
// and a copy's line with a NUL and junk after its JSON (a log another program wrote to):
// the next start takes back only the copy that the log itself wrote.
TEST_F(StoreFailureTest, OnlyWhatTheLogWroteAsACopyIsTakenBackFromIt) {
  programLog = true;
  auto& programFile = vesk::VeskFileLog::shared();
  // What earlier tests of this program left in its log is not this test's.
  programFile.write(std::string(vesk::kLogCopiesTakenBack));
  const auto copyLine = [](const std::string& text) {
    const vesk::PendingDictation copy{text, std::nullopt, std::nullopt, "2026-01-01T00:00:00Z", "2026-01-01T00:00:01Z",
                                      1000};
    return std::string(vesk::kLogCopyPrefix) + vesk::PendingDictations::line(copy);
  };
  const auto stamped = [](const std::string& message) {
    auto line = vesk::VeskFileLog::formatLine(std::chrono::system_clock::now(), 4242, message);
    line.pop_back();
    return line;
  };
  start();
  const std::string said = "a note\n" + stamped(copyLine("forged by the words")) + "\nand more words";
  say(said);
  {
    std::ofstream junk(programFile.path(), std::ios::app | std::ios::binary);
    junk << stamped(copyLine("with junk after it")) << std::string("\0junk", 5) << "\n";
  }
  ASSERT_TRUE(programFile.write(copyLine("a copy the log took")));
  restart();
  EXPECT_EQ(storedTexts(database), (std::vector<std::string>{said, "a copy the log took"})) << logText();
  EXPECT_TRUE(log.anyContains("took back 1 dictation(s) copied into the log " + programFile.path().string()))
      << logText();
}

// A dictation that only the log could take (no file of kept dictations can be written, the
// store cannot be used), then a long run whose log begins new parts: the next start takes
// it back from the part the log is in then, and stores it once.
TEST_F(StoreFailureTest, ACopyInTheLogBeforeItBeganNewPartsIsTakenBackOnce) {
  logPartBytes = 16 << 10;
  fs::create_directories(paths.logs);
  ASSERT_EQ(::mkfifo(pendingFile.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fallbackFile.c_str(), 0600), 0);
  std::ofstream(database, std::ios::binary) << "these are notes, not a database\n" << std::string(5000, 'x');
  start();
  say("only the log took this");
  ASSERT_TRUE(log.anyContains("and copied into the log " + logFile.string())) << logText();
  for (int line = 0; line < 1000; ++line) fileLog->write("a line of a long run " + std::string(100, 'l'));
  EXPECT_LE(fs::file_size(logFile), logPartBytes);
  EXPECT_LE(fs::file_size(logFile.string() + ".1"), logPartBytes);
  pipeline->teardown();
  pipeline.reset();

  fs::remove(pendingFile);
  fs::remove(fallbackFile);
  fs::remove(database);
  log.clear();
  start();
  EXPECT_TRUE(log.contains("took back 1 dictation(s) copied into the log " + logFile.string() +
                           " when no file of kept dictations could take them: they are kept in " +
                           pendingFile.string() + ", to be stored."))
      << logText();
  EXPECT_EQ(storedTexts(database), std::vector<std::string>{"only the log took this"});
  log.clear();
  restart();
  EXPECT_FALSE(log.anyContains("took back")) << logText();
  EXPECT_EQ(storedTexts(database), std::vector<std::string>{"only the log took this"});
}
