// The read-only open used by vesk-mcp, and the store's lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/FifoRelease.hpp"
#include "tests/support/ForkedProcess.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TestMount.hpp"
#include "vesk-core/src/db/sqlite_vec.hpp"
#include "vesk-core/src/ffi/PoisonableLock.hpp"
#include "vesk-core/tests/store_fixture.hpp"
#include "vesk-core/tests/store_writer.hpp"

namespace {

using vesk::testing::ForkedProcess;
using vesk::testing::TestMount;
using vesk_core::ffi::VeskError;
using vesk_core::ffi::VeskResult;
using vesk_core::ffi::VeskStore;
using vesk_core::testing::RawDb;
using vesk_core::testing::record_dictation;
using vesk_core::testing::store_writer;
using vesk_core::testing::StoreFixture;

// How many sessions a reader finds, or why it finds none.
std::string session_count(VeskStore& reader) {
  auto sessions = reader.list_sessions({}, {}, 1000, 0);
  return sessions ? std::to_string(sessions->size()) : sessions.error().message;
}

// The sessions a reader lists, when a search finds each of them too (store_writer
// embeds every session, and a search ranks by vectors as well as by keywords); else what
// it found or why it found nothing.
std::string what_is_read(VeskStore& reader, const std::filesystem::path& models) {
  const std::string sessions = session_count(reader);
  const auto hits = reader.search("zebras", {}, {}, 100, models.string());
  if (!hits) return sessions + ", searching: " + hits.error().message;
  if (sessions != "1" && std::to_string(hits->size()) != sessions)
    return sessions + " with " + std::to_string(hits->size()) + " found";
  return sessions;
}

// A store of one dictation at `path`, closed again: no log or index beside it.
void write_closed_store(const std::filesystem::path& path) {
  auto writer = VeskStore::open(path.string());
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  ASSERT_EQ(record_dictation(**writer, "kept from before"), "ok");
}

// A closed store of one dictation at {dir}/Vesk/vesk.sqlite, and an empty folder
// {dir}/view to see it through.
std::filesystem::path closed_store_beside_a_view(const vesk::testing::TempDir& dir) {
  std::filesystem::create_directories(dir / "Vesk");
  std::filesystem::create_directories(dir / "view");
  const auto path = dir / "Vesk" / "vesk.sqlite";
  write_closed_store(path);
  return path;
}

TEST(ReadOnlyOpen, RefusesWritesButReads) {
  StoreFixture f;
  f.dictation("hello from the app");
  ASSERT_TRUE(f.store->add_dictionary_term("Zorbin", {}).has_value());
  auto reader = VeskStore::open_read_only(f.path.string(), vesk_core::testing::fake_factory(f.log));
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  auto& store = **reader;

  const std::string refused(vesk_core::ffi::kReadOnlyMessage);
  EXPECT_EQ(store.create_project("P", std::nullopt).error().message, refused);
  EXPECT_EQ(store.record_dictation("x", {}, {}, "s", "e", 1).error().message, refused);
  EXPECT_EQ(store.record_meeting({}, "s", "e", {}, {}).error().message, refused);
  EXPECT_EQ(store.assign_session(1, {}).error().message, refused);
  EXPECT_EQ(store.delete_project(1).error().message, refused);
  EXPECT_EQ(store.delete_dictation(1).error().message, refused);
  EXPECT_EQ(store.add_dictionary_term("t", {}).error().message, refused);
  EXPECT_EQ(store.update_dictionary_term(1, "t", {}, true).error().message, refused);
  EXPECT_EQ(store.delete_dictionary_term(1).error().message, refused);
  EXPECT_EQ(store.index_pending(f.models()).error().message, refused);
  EXPECT_EQ(store.add_dictionary_term(" ", {}).error().message, "dictionary term cannot be empty");

  EXPECT_EQ(store.list_dictionary().value().size(), 1u);
  EXPECT_EQ(store.list_sessions({}, {}, 10, 0).value().size(), 1u);
  EXPECT_EQ(f.sql("SELECT count(*) FROM sessions"), "1");
}

TEST(ReadOnlyOpen, ConnectionIsQueryOnly) {
  StoreFixture f;
  auto db = vesk_core::db::Db::open_read_only(f.path.string());
  ASSERT_TRUE(db.has_value());
  auto refused = db->execute_batch("INSERT INTO projects (name) VALUES ('sneaky')");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "attempt to write a readonly database");
}

TEST(ReadOnlyOpen, FailuresBecomeTheirMessages) {
  vesk::testing::TempDir dir;
  const auto missing = dir / "absent.sqlite";
  auto opened = VeskStore::open_read_only(missing.string());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "database error: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing));

  for (const int version : {0, 2}) {
    const auto path = dir / ("v" + std::to_string(version) + ".sqlite");
    RawDb(path).exec("CREATE TABLE t (x); PRAGMA user_version = " + std::to_string(version));
    auto old = VeskStore::open_read_only(path.string());
    ASSERT_FALSE(old.has_value());
    EXPECT_EQ(old.error().message, "Vesk database is older than this vesk-mcp (schema v" + std::to_string(version) +
                                       ", need v3) — open the Vesk app once to migrate it");
  }
  const auto newer = dir / "v4.sqlite";
  ASSERT_TRUE(VeskStore::open(newer.string()).has_value());
  RawDb(newer).exec("PRAGMA user_version = 4");
  auto opened_newer = VeskStore::open_read_only(newer.string());
  ASSERT_TRUE(opened_newer.has_value());
  EXPECT_TRUE((*opened_newer)->list_projects().has_value());

  const auto garbage = dir / "not-a-db.sqlite";
  std::ofstream(garbage) << "this is not a database, just some text that is long enough to have a header";
  EXPECT_EQ(VeskStore::open_read_only(garbage.string()).error().message, "database error: file is not a database");

  EXPECT_EQ(VeskStore::open((dir / "no-such-dir" / "vesk.sqlite").string()).error().message,
            "database error: unable to open database file");
}

// A database in a folder that takes no new file (a read-only file system here; a
// folder without write permission is the same to SQLite) cannot have the index a
// reader of a write-ahead log makes beside it: it is read as the file lies, and only
// while no log or index lies there.
TEST(ReadOnlyOpen, ReadsADatabaseInAFolderThatTakesNoFile) {
  vesk::testing::TempDir dir;
  const auto folder = dir / "Vesk";
  std::filesystem::create_directories(folder);
  const auto path = folder / "vesk.sqlite";
  {
    auto writer = VeskStore::open(path.string());
    ASSERT_TRUE(writer.has_value()) << writer.error().message;
    ASSERT_TRUE((*writer)->record_dictation("kept from before", {}, {}, "s", "e", 1).has_value());
  }
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));

  auto readOnly = vesk::testing::TestMount::readOnly(folder);
  auto reader = VeskStore::open_read_only(path.string());
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  const auto sessions = (*reader)->list_sessions({}, {}, 10, 0);
  ASSERT_TRUE(sessions.has_value()) << sessions.error().message;
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_NE((*reader)->session_transcript(sessions->front().id).value().find("kept from before"), std::string::npos);
  EXPECT_EQ((*reader)->create_project("P", std::nullopt).error().message, vesk_core::ffi::kReadOnlyMessage);
  reader->reset();

  // A log left beside the file holds what the file lacks: no reading as it lies.
  readOnly.makeWritable();
  std::ofstream(path.string() + "-wal") << "";
  auto withLog = vesk::testing::TestMount::readOnly(folder);
  EXPECT_EQ(VeskStore::open_read_only(path.string()).error().message, "database error: unable to open database file");
}

// A reader given the store's folder read-only (a sandboxed client) while Vesk writes it
// through its own path. The reader opened the file as it lay, before Vesk ran: it reads
// what Vesk writes from then on, whether it finds Vesk's log beside the file or only the
// file changed since (Vesk ran, moved its log into the file and quit between two reads),
// and never calls the healthy file damaged.
TEST(ReadOnlyOpen, FollowsAWriterThroughAReadOnlyViewOfItsFolder) {
  vesk::testing::TempDir dir;
  const auto path = closed_store_beside_a_view(dir);
  auto writer = store_writer(path);
  auto view = TestMount::readOnlyView(dir / "Vesk", dir / "view");
  auto log = std::make_shared<vesk_core::testing::FakeModelLog>();
  auto reader =
      VeskStore::open_read_only((dir / "view" / "vesk.sqlite").string(), vesk_core::testing::fake_factory(log));
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_EQ(what_is_read(**reader, dir / "models"), "1");

  const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
      {{"open", "record 2", "close"}, "3"},  // only the file changed
      {{"open", "record 3"}, "6"},           // a log and its index beside it
      {{"checkpoint"}, "6"},
      {{"record 1"}, "7"},
      {{"close", "open", "record 1"}, "8"},
  };
  for (const auto& [requests, sessions] : steps) {
    for (const auto& request : requests) ASSERT_EQ(writer.ask(request), "ok") << request;
    EXPECT_EQ(what_is_read(**reader, dir / "models"), sessions) << "after " << requests.back();
  }
}

// A store file given alone, without its folder: the log Vesk keeps beside the file in
// its own folder is out of this reader's sight, so it reads what has been moved into the
// file (at Vesk's checkpoints and when it quits), never an older state once the file
// changed.
TEST(ReadOnlyOpen, ReadsWhatIsInTheFileWhenTheLogBesideItIsOutOfSight) {
  vesk::testing::TempDir dir;
  const auto path = closed_store_beside_a_view(dir);
  std::ofstream(dir / "view" / "vesk.sqlite") << "";
  auto writer = store_writer(path);
  auto folder = TestMount::readOnly(dir / "view");
  auto file = TestMount::readOnlyView(path, dir / "view" / "vesk.sqlite");
  auto log = std::make_shared<vesk_core::testing::FakeModelLog>();
  auto reader =
      VeskStore::open_read_only((dir / "view" / "vesk.sqlite").string(), vesk_core::testing::fake_factory(log));
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_EQ(what_is_read(**reader, dir / "models"), "1");

  const std::vector<std::pair<std::string, std::string>> steps = {
      {"open", "1"}, {"record 2", "1"}, {"checkpoint", "3"}, {"record 1", "3"}, {"close", "4"}};
  for (const auto& [request, sessions] : steps) {
    ASSERT_EQ(writer.ask(request), "ok") << request;
    EXPECT_EQ(what_is_read(**reader, dir / "models"), sessions) << "after " << request;
  }
}

// The store file given alone, mounted read-only by itself into a folder the reader may write
// (a sandbox's `-v …/vesk.sqlite:/data/vesk.sqlite:ro`): SQLite makes a log and index of the
// reader's own there, which are not Vesk's, so what Vesk stored since it last moved its log
// into the file is not read, and every answer says so; a reader of the folder itself says
// nothing. It said nothing there.
TEST(ReadOnlyOpen, SaysItReadsWithoutVesksLogWhenGivenTheFileAloneInAFolderItMayWrite) {
  vesk::testing::TempDir dir;
  const auto path = closed_store_beside_a_view(dir);
  const auto alone = dir / "view" / "vesk.sqlite";
  std::ofstream(alone) << "";
  auto writer = store_writer(path);
  std::optional<TestMount> file;
  try {
    file.emplace(TestMount::readOnlyView(path, alone));
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the file cannot be mounted by itself here: " << e.what();
  }
  ASSERT_EQ(writer.ask("open"), "ok");
  ASSERT_EQ(writer.ask("record 2"), "ok");
  auto reader = VeskStore::open_read_only(alone.string());
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_EQ(session_count(**reader), "1");
  const auto unseen = (*reader)->unseen_changes();
  ASSERT_TRUE(unseen.has_value());
  EXPECT_EQ(*unseen, "read from " + alone.string() +
                         " without the folder Vesk keeps it in (the file was given alone): the write-ahead log Vesk "
                         "writes beside it there cannot be seen from here, so what Vesk stored since it last moved "
                         "that log into the file (a second after it last stored, and when it quits) may be missing. "
                         "To see everything, make the whole folder that holds " +
                         alone.filename().string() + " visible here and pass the path of " + alone.filename().string() +
                         " inside it.");
  // In one process SQLite shares one index among the names of a file: the reader of the file
  // alone goes first.
  reader->reset();
  auto through_the_folder = VeskStore::open_read_only(path.string());
  ASSERT_TRUE(through_the_folder.has_value()) << through_the_folder.error().message;
  EXPECT_EQ(session_count(**through_the_folder), "3");
  EXPECT_FALSE((*through_the_folder)->unseen_changes().has_value());
}

// Vesk killed while it rested (it had moved its log into the file a second after it last
// stored), then a complete copy moved into the store's place: a reader reads the copy and says
// nothing of a Vesk that has the store open. Every answer said Vesk had it open and that its
// log might be missing, though no writer ran.
TEST(ReadOnlyOpen, SaysNothingOfAWriterKilledBeforeACompleteCopyWasMovedIntoPlace) {
  vesk::testing::TempDir dir;
  const auto path = closed_store_beside_a_view(dir);
  auto writer = store_writer(path);
  ASSERT_EQ(writer.ask("open"), "ok");
  ASSERT_EQ(writer.ask("record 3"), "ok");
  ASSERT_EQ(writer.ask("rest"), "ok");
  writer.kill();
  std::filesystem::create_directories(dir / "backup");
  vesk_core::testing::write_vacuumed_store(dir / "backup" / "vesk.sqlite", 9);
  std::filesystem::rename(dir / "backup" / "vesk.sqlite", path);
  for (const auto& seen : {path, dir / "view" / "vesk.sqlite"}) {
    std::optional<TestMount> view;
    if (seen != path) view.emplace(TestMount::readOnlyView(dir / "Vesk", dir / "view"));
    auto reader = VeskStore::open_read_only(seen.string());
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    EXPECT_EQ(session_count(**reader), "9") << seen;
    EXPECT_FALSE((*reader)->unseen_changes().has_value()) << seen << ": " << *(*reader)->unseen_changes();
  }
}

// Reads while a writer whose log is out of sight moves it into the file again and again:
// pages read part-way through may look damaged, the file is not. Every answer is what the
// file held at some moment, never older than an answer before it, or says plainly that the
// file is being written where the reader cannot follow.
TEST(ReadOnlyOpen, NeverCallsAFileDamagedThatAWriterIsMovingItsLogInto) {
  vesk::testing::TempDir dir;
  const auto path = closed_store_beside_a_view(dir);
  std::ofstream(dir / "view" / "vesk.sqlite") << "";
  auto writer = store_writer(path);
  auto folder = TestMount::readOnly(dir / "view");
  auto file = TestMount::readOnlyView(path, dir / "view" / "vesk.sqlite");
  auto reader = VeskStore::open_read_only((dir / "view" / "vesk.sqlite").string());
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  ASSERT_EQ(writer.ask("open"), "ok");

  constexpr int kWrites = 100;
  std::atomic<bool> written = false;
  std::thread churn([&] {
    for (int i = 0; i < kWrites; ++i) {
      if (writer.ask("record 1") != "ok" || writer.ask("checkpoint") != "ok") break;
    }
    written = true;
  });
  const std::string being_written = "the database at " + (dir / "view" / "vesk.sqlite").string() +
                                    " is being written where this reader cannot follow: it changed during every "
                                    "read, and the write-ahead log it is written through cannot be seen from here";
  unsigned long newest = 1;
  int reads = 0;
  for (bool last = false; !last; ++reads) {
    last = written;
    const std::string answer = session_count(**reader);
    if (answer == being_written) continue;
    ASSERT_EQ(answer.find_first_not_of("0123456789"), std::string::npos) << answer;
    ASSERT_GE(std::stoul(answer), newest);
    newest = std::stoul(answer);
  }
  churn.join();
  EXPECT_EQ(newest, kWrites + 1u) << "after " << reads << " reads";
}

// Another program writing the store in rollback mode (the sqlite3 shell after PRAGMA
// journal_mode=DELETE), killed part-way through a change: its journal lies beside the
// file, some of whose pages it had changed. A reader through a read-only view of the
// folder, running since before or fresh, may not play the journal back: it says so and
// never reads the half-changed pages nor calls the file damaged. Once a program that may
// write has opened the file, it reads as before the change.
TEST(ReadOnlyOpen, SaysThatAJournalLeftBesideTheFileIsForAWriterToPlayBack) {
  vesk::testing::TempDir dir;
  const auto path = closed_store_beside_a_view(dir);
  ASSERT_TRUE(RawDb(path).exec(
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
      " INSERT INTO sessions (id, kind, title, started_at) SELECT i, 'dictation', 'kept', '2026' FROM n"));
  auto writer = ForkedProcess::start([path, raw = std::shared_ptr<RawDb>()](const std::string&) mutable -> std::string {
    raw = std::make_shared<RawDb>(path);
    // With a cache of 8 pages the change spills into the file long before its commit.
    const bool begun = raw->exec("PRAGMA journal_mode=DELETE") && raw->exec("PRAGMA cache_size=8") &&
                       raw->exec("BEGIN; UPDATE sessions SET title = printf('half-changed %.200c', 'x')");
    return begun ? "ok" : raw->error();
  });
  ASSERT_TRUE(writer.has_value()) << writer.error();
  auto view = TestMount::readOnlyView(dir / "Vesk", dir / "view");
  const std::string seen = (dir / "view" / "vesk.sqlite").string();
  // The newest 1,000 listed, how many of them with a title half-changed, and the count.
  const auto read = [](VeskStore& reader) {
    const auto sessions = reader.list_sessions({}, {}, 1000, 0);
    const auto count = reader.dictation_count();
    if (!sessions || !count)
      return (sessions ? "" : sessions.error().message) + " / " + (count ? "" : count.error().message);
    const auto changed = std::ranges::count_if(
        *sessions, [](const auto& session) { return session.title.value_or("").starts_with("half-changed"); });
    return std::to_string(sessions->size()) + " listed, " + std::to_string(changed) + " half-changed / " +
           std::to_string(*count);
  };
  auto running = VeskStore::open_read_only(seen);
  ASSERT_TRUE(running.has_value()) << running.error().message;
  EXPECT_EQ(read(**running), "1000 listed, 0 half-changed / 2000");

  ASSERT_EQ(writer->ask("change"), "ok");
  writer->kill();
  ASSERT_TRUE(std::filesystem::exists(path.string() + "-journal"));
  const std::string refused = "the database at " + seen +
                              " cannot be read from here: a program that was changing it stopped part-way and left "
                              "its rollback journal " +
                              seen +
                              "-journal, which only a program that may write that folder can play back (starting "
                              "Vesk does). The file is not damaged.";
  EXPECT_EQ(read(**running), refused + " / " + refused);
  auto fresh = VeskStore::open_read_only(seen);
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().message, refused);

  EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");  // plays the journal back
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
  EXPECT_EQ(read(**running), "1000 listed, 0 half-changed / 2000");
  fresh = VeskStore::open_read_only(seen);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  EXPECT_EQ(read(**fresh), "1000 listed, 0 half-changed / 2000");
}

// A store replaced while Vesk has it open, a second after it last stored (a backup restored: a
// copy made by VACUUM INTO renamed into its place): Vesk's log, empty, and its index stay
// beside the new file until Vesk next looks at its file, and after Vesk is killed before it
// did, since SQLite neither moves a log into a file that was renamed away nor removes it.
// Readers through a read-only view of the folder and on the folder itself, running since
// before and fresh, read the new file, never the old one; once Vesk has started again, through
// the new file's own log. The index told of the old file's pages until Vesk's start read it anew.
TEST(ReadOnlyOpen, ReadsTheFileThatReplacedTheStoreNeverThroughTheOldOnesLog) {
  vesk::testing::TempDir dir;
  const auto path = closed_store_beside_a_view(dir);
  std::filesystem::create_directories(dir / "backup");
  auto writer = store_writer(path);
  auto started_again = store_writer(path);
  ASSERT_EQ(writer.ask("open"), "ok");
  ASSERT_EQ(writer.ask("record 3"), "ok");
  auto view = TestMount::readOnlyView(dir / "Vesk", dir / "view");
  const auto log = std::make_shared<vesk_core::testing::FakeModelLog>();
  const std::string paths[] = {(dir / "view" / "vesk.sqlite").string(), path.string()};
  std::vector<std::shared_ptr<VeskStore>> running;
  for (const auto& seen : paths) {
    auto reader = VeskStore::open_read_only(seen, vesk_core::testing::fake_factory(log));
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    EXPECT_EQ(what_is_read(**reader, dir / "models"), "4") << seen;
    running.push_back(*reader);
  }
  ASSERT_EQ(writer.ask("rest"), "ok");

  vesk_core::testing::write_vacuumed_store(dir / "backup" / "vesk.sqlite", 9);
  std::filesystem::rename(dir / "backup" / "vesk.sqlite", path);
  ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal"));
  const auto read_everywhere = [&](const std::string& when, const std::string& sessions) {
    for (std::size_t at = 0; at < 2; ++at) {
      EXPECT_EQ(session_count(*running[at]), sessions) << "running, " << paths[at] << ", " << when;
      auto fresh = VeskStore::open_read_only(paths[at]);
      ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
      EXPECT_EQ(session_count(**fresh), sessions) << "fresh, " << paths[at] << ", " << when;
    }
  };
  read_everywhere("while the old file's writer runs", "9");
  writer.kill();
  ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal"));
  read_everywhere("after it was killed", "9");
  ASSERT_EQ(started_again.ask("open"), "ok");
  ASSERT_EQ(started_again.ask("record 2"), "ok");
  read_everywhere("once Vesk started again and stored two more", "11");
}

// Another user's store in a folder this user may not write: SQLite cannot make the log
// a reader of a write-ahead log needs there, and says "attempt to write a readonly
// database" rather than "unable to open". The file is read as it lies, and once its
// owner's Vesk runs, through the log and index Vesk keeps beside it.
TEST(ReadOnlyOpen, AnotherUserReadsAStoreInAFolderTheyMayNotWrite) {
  vesk::testing::TempDir dir;
  const auto folder = dir / "Vesk";
  std::filesystem::create_directories(folder);
  for (const auto& level : {dir.path(), folder}) std::filesystem::permissions(level, std::filesystem::perms(0755));
  const auto path = folder / "vesk.sqlite";
  write_closed_store(path);
  auto reader = ForkedProcess::start(
      [path, store = std::shared_ptr<VeskStore>()](const std::string&) mutable -> std::string {
        if (!store) {
          auto opened = VeskStore::open_read_only(path.string());
          if (!opened) return opened.error().message;
          store = *opened;
        }
        return session_count(*store);
      },
      vesk::testing::kNobody);
  if (!reader) GTEST_SKIP() << reader.error();
  EXPECT_EQ(reader->ask("count"), "1");

  auto owner = VeskStore::open(path.string());
  ASSERT_TRUE(owner.has_value()) << owner.error().message;
  ASSERT_EQ(record_dictation(**owner, "written while the other user reads"), "ok");
  EXPECT_EQ(reader->ask("count"), "2");
}

// Only a regular file is opened as a database: a FIFO once blocked a read-only open
// until a writer came, a link to /dev/zero read as an empty database "of schema v0", a
// folder failed as a "disk I/O error".
TEST(ReadOnlyOpen, WhatIsNoRegularFileIsNamedAndNeverOpened) {
  vesk::testing::TempDir dir;
  const auto fifo = dir / "fifo.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.sqlite");
  std::filesystem::create_symlink("/dev/zero", dir / "zero.sqlite");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fifo.sqlite", "a FIFO"}, {"folder.sqlite", "a folder"}, {"zero.sqlite", "a character device"}};
  for (const auto& [name, kind] : cases) {
    const std::string path = (dir / name).string();
    const std::string refused = "io error: " + path + " is " + kind + ", not a database file";
    const vesk::testing::FifoRelease release(fifo, vesk::testing::patience);
    auto reader = VeskStore::open_read_only(path);
    ASSERT_FALSE(reader.has_value()) << name;
    EXPECT_EQ(reader.error().message, refused);
    auto writer = VeskStore::open(path);
    ASSERT_FALSE(writer.has_value()) << name;
    EXPECT_EQ(writer.error().message, refused);
    EXPECT_FALSE(release.released()) << name;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.sqlite"));
}

// A path is a path: text that looks like URI parameters names a file and cannot
// change how the database is opened.
TEST(ReadOnlyOpen, PathsCannotAddUriParameters) {
  vesk::testing::TempDir dir;
  const auto real = dir / "vesk.sqlite";
  ASSERT_TRUE(VeskStore::open(real.string()).has_value());

  // Without escaping, "?immutable=1" and "mode=memory" would be read as parameters
  // and the first open would succeed on the real file or an empty memory database.
  for (const std::string suffix : {"?immutable=1", "?mode=memory", "#frag", "%3Fmode=memory"}) {
    SCOPED_TRACE(suffix);
    auto opened = VeskStore::open_read_only("file:" + real.string() + suffix);
    EXPECT_FALSE(opened.has_value());
    auto plain = VeskStore::open_read_only(real.string() + suffix);
    EXPECT_FALSE(plain.has_value());
  }
  // Odd but legal file names open as themselves.
  const auto odd = dir / "odd ?name=1#%20.sqlite";
  ASSERT_TRUE(VeskStore::open(odd.string()).has_value());
  EXPECT_TRUE(std::filesystem::exists(odd));
  EXPECT_TRUE(VeskStore::open_read_only(odd.string()).has_value());
  EXPECT_EQ(VeskStore::open(std::string("a\0b", 3)).error().message, "database error: path contains a NUL byte");
}

// A reader keeps its map of the file across another connection's commits; whatever
// the writer does to the file (pages rewritten in place, the file cut short by a
// vacuum, grown again), the reader reads what the writer wrote.
TEST(ReadOnlyOpen, ReadsEveryChangeOfTheFileUnderItsMap) {
  StoreFixture f;
  RawDb writer(f.path);
  auto reader = vesk_core::db::Db::open_read_only(f.path.string()).value();
  const auto read = [&](const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(reader.connection(), sql.c_str(), -1, &statement, nullptr);
    std::string out = sqlite3_step(statement) == SQLITE_ROW
                          ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                          : "no row: " + std::string(sqlite3_errmsg(reader.connection()));
    sqlite3_finalize(statement);
    return out;
  };
  const std::string digest =
      "SELECT count(*) || ':' || total(length(text)) || ':' || group_concat(substr(text, 1, 2), '')"
      " FROM segments";
  const auto fill = [&](int from, int to, const std::string& letter) {
    ASSERT_TRUE(writer.exec("BEGIN; INSERT INTO sessions (id, kind, started_at) VALUES (" + std::to_string(from) +
                            ", 'dictation', 'x') ON CONFLICT DO NOTHING;"
                            "WITH RECURSIVE n(i) AS (SELECT " +
                            std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(to) +
                            ") INSERT INTO segments (id, session_id, t_start_ms, t_end_ms, text)"
                            " SELECT i, " +
                            std::to_string(from) + ", 0, 1, '" + letter + "' || i || printf('%.900c', '" + letter +
                            "') FROM n; COMMIT"))
        << writer.error();
  };
  const auto checkpoint = [&] { ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)")) << writer.error(); };
  const auto file_size = [&] { return std::filesystem::file_size(f.path); };

  fill(1, 3000, "a");
  checkpoint();
  EXPECT_EQ(read(digest), writer.column(digest));  // the reader maps the file
  const auto full = file_size();

  // The same pages rewritten: the file keeps its size, and with it the reader's map.
  ASSERT_TRUE(writer.exec("UPDATE segments SET text = 'b' || substr(text, 2) WHERE id % 3 = 0"));
  checkpoint();
  ASSERT_EQ(file_size(), full);
  EXPECT_EQ(read(digest), writer.column(digest));

  // Cut short, then grown past its old size.
  ASSERT_TRUE(writer.exec("DELETE FROM segments WHERE id > 200; VACUUM"));
  checkpoint();
  ASSERT_LT(file_size(), full / 4);
  EXPECT_EQ(read(digest), writer.column(digest));
  fill(5000, 9000, "c");
  checkpoint();
  ASSERT_GT(file_size(), full);
  EXPECT_EQ(read(digest), writer.column(digest));
}

// The writer's store and a reader's of one file in one process (a second writer is refused:
// TwoWriters).
TEST(ReadOnlyOpen, TwoStoresShareNothingButTheFile) {
  StoreFixture f;
  auto second = VeskStore::open_read_only(f.path.string());
  ASSERT_TRUE(second.has_value());
  f.dictation("written by the first");
  EXPECT_EQ((*second)->dictation_count().value(), 1);
  EXPECT_TRUE(vesk_core::db::register_sqlite_vec().has_value());
}

TEST(PoisonableLock, AnExceptionWhileHeldPoisonsEveryLaterCall) {
  vesk_core::ffi::PoisonableLock<int> lock(0, "vesk db lock poisoned");
  EXPECT_EQ(lock.with([](int& v) -> VeskResult<int> { return ++v; }).value(), 1);
  auto failed = lock.with([](int& v) -> VeskResult<int> {
    v = 99;
    throw std::runtime_error("half-way");
  });
  EXPECT_EQ(failed.error(), (VeskError{"internal error: half-way", true}));
  EXPECT_TRUE(lock.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto later = lock.with([](int& v) -> VeskResult<int> { return v; });
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), (VeskError{"vesk db lock poisoned", true}));
  }
}

}  // namespace
