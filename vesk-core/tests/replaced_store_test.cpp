// The writer when another program puts another file at the store's path while it has the
// store open: a backup restored by moving a copy into its place, or by copying it over the
// store in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <utility>

#include "tests/support/DesktopServices.hpp"
#include "tests/support/ForkedProcess.hpp"
#include "vesk-core/tests/dictating_process.hpp"
#include "vesk-core/tests/store_fixture.hpp"
#include "vesk-core/tests/store_writer.hpp"

namespace {

namespace fs = std::filesystem;
using vesk_core::ffi::VeskStore;
using vesk_core::testing::RawDb;
using vesk_core::testing::record_dictation;
using vesk_core::testing::texts_in_file;

// The raw texts of every dictation a store holds, sorted.
std::vector<std::string> texts_in(VeskStore& store) {
  std::vector<std::string> texts;
  auto dictations = store.recent_dictations(1000);
  if (!dictations) return {"ERROR: " + dictations.error().message};
  for (const auto& dictation : *dictations) texts.push_back(dictation.raw_text);
  std::ranges::sort(texts);
  return texts;
}

std::vector<std::string> texts(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::ranges::sort(all);
  return all;
}

std::vector<std::string> numbered(const std::string& stem, const std::string& end, int first, int last) {
  std::vector<std::string> all;
  for (int i = first; i <= last; ++i) all.push_back(stem + std::to_string(i) + end);
  return all;
}

const auto kRestored = numbered("restored ", "", 0, 8);
std::vector<std::string> vesk_wrote(int first, int last) {
  return numbered("dictation ", " about zebras", first, last);
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// What a store says it did about its file, as store_writer answers "notices".
std::string notices_of(VeskStore& store) {
  auto notices = store.take_file_notices();
  if (!notices) return notices.error().message;
  std::string joined;
  for (const auto& notice : *notices) joined += (joined.empty() ? "" : " | ") + notice;
  return joined;
}

// Vesk (a process of its own) has the store open and has stored three dictations, which
// it has chunked and embedded and, a second later, moved from its log into the file, when
// another program puts a backup of nine dictations at the store's path: moved into its place
// (the old file moved aside first), or copied over it in place, which keeps the file and
// rewrites it. Vesk then stores two more and quits, or is killed (after storing them, or
// before it wrote anything again), and starts again. The dictations said after the
// replacement are in the file that lies at the path and none in the old one; the new file
// keeps its own rows and is whole, never read by a reader (vesk-mcp) that opens it before that
// start with the old file's number of pages. A touch of the file (its times changed, not its
// pages) keeps Vesk's own log, whose last dictations a start after a kill finds as ever, as
// does a file left alone. A copy written over the file is another program's write to it, which
// Vesk cannot tell from that program's checkpoint: it reads the file anew and says nothing.
TEST(WriterOfAReplacedStore, WritesTheFileThatLiesAtItsPathNeverThroughTheOldFilesLog) {
  enum class End { quits, killed, killed_before_writing };
  struct Case {
    const char* replaced;  // how the file is replaced
    End end;
    std::vector<std::string> found;  // what the next start finds
    const char* notice;              // how what Vesk says of it begins
  };
  const std::vector<Case> cases = {
      {"moved", End::quits, texts({kRestored, vesk_wrote(4, 5)}), "the store at {path} was replaced by another file"},
      {"moved", End::killed, texts({kRestored, vesk_wrote(4, 5)}), "the store at {path} was replaced by another file"},
      {"moved", End::killed_before_writing, kRestored, ""},
      {"copied", End::quits, texts({kRestored, vesk_wrote(4, 5)}), ""},
      {"copied", End::killed, texts({kRestored, vesk_wrote(4, 5)}), ""},
      {"copied", End::killed_before_writing, kRestored, ""},
      {"touched", End::killed, vesk_wrote(1, 5), ""},
      {"kept", End::killed, vesk_wrote(1, 5), ""},
  };
  vesk::testing::TempDir made;
  vesk_core::testing::write_vacuumed_store(made / "vesk.sqlite", 9);
  for (const auto& c : cases) {
    const std::string label = std::string(c.replaced) + ", " +
                              (c.end == End::quits    ? "then Vesk quits"
                               : c.end == End::killed ? "then Vesk is killed"
                                                      : "and Vesk is killed before it writes again");
    SCOPED_TRACE(label);
    vesk::testing::TempDir dir;
    fs::create_directories(dir / "Vesk");
    fs::create_directories(dir / "backup");
    const auto path = dir / "Vesk" / "vesk.sqlite";
    const auto backup = dir / "backup" / "vesk.sqlite";
    const auto old = dir / "Vesk" / "old.sqlite";
    auto vesk = vesk_core::testing::store_writer(path);
    ASSERT_EQ(vesk.ask("open"), "ok");
    ASSERT_EQ(vesk.ask("record 3"), "ok");
    ASSERT_EQ(vesk.ask("rest"), "ok");
    fs::copy_file(made / "vesk.sqlite", backup);

    const std::string replaced = c.replaced;
    if (replaced == "moved") {
      ASSERT_EQ(vesk::testing::runProgram({"mv", path.string(), old.string()}), 0);
      ASSERT_EQ(vesk::testing::runProgram({"mv", backup.string(), path.string()}), 0);
    } else if (replaced == "copied") {
      ASSERT_EQ(vesk::testing::runProgram({"cp", backup.string(), path.string()}), 0);
    } else if (replaced == "touched") {
      ASSERT_EQ(vesk::testing::runProgram({"touch", path.string()}), 0);
    }
    std::string said;
    if (c.end != End::killed_before_writing) {
      ASSERT_EQ(vesk.ask("record 2"), "ok");
      said = vesk.ask("notices");
    }
    if (c.end == End::quits) {
      ASSERT_EQ(vesk.ask("close"), "ok");
    } else {
      vesk.kill();
    }

    if (c.end == End::killed_before_writing) {
      // vesk-mcp, fresh, before Vesk starts again: the new file, never through the old log.
      auto reader = VeskStore::open_read_only(path.string());
      ASSERT_TRUE(reader.has_value()) << reader.error().message;
      EXPECT_EQ(texts_in(**reader), c.found) << "a reader before the next start";
    }
    auto next = VeskStore::open(path.string());
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(texts_in(**next), c.found);
    EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
    if (c.end == End::killed_before_writing) said = notices_of(**next);
    std::string notice = c.notice;
    if (const auto at = notice.find("{path}"); at != std::string::npos) notice.replace(at, 6, path.string());
    EXPECT_TRUE(notice.empty() ? said.empty() : starts_with(said, notice)) << said;
    if (replaced == "moved" && c.end != End::killed_before_writing) {
      // The old file, left alone, holds what Vesk stored before: its log was moved into it.
      EXPECT_EQ(RawDb(old).column("SELECT group_concat(text, ', ') FROM (SELECT text FROM segments ORDER BY id)"),
                "dictation 1 about zebras, dictation 2 about zebras, dictation 3 about zebras");
    }
  }
}

// A backup put in the store's place while Vesk rests (its log moved into the file a second
// after it last stored), the two ways other programs restore one: a copy kept with cp moved
// over the store (a backup program, a file manager), or a copy made with the shell's `.backup`
// beside the store and renamed over it (a sync tool). Then the sqlite3 shell or Python's
// sqlite3 counts what it holds and, as the last connection to the new file, removes the log
// and index beside it as it closes. Vesk stores every later dictation into the new file, none
// refused, and says only that the file was replaced. Every later dictation was refused with
// "the store at … was replaced by another file, or removed, while Vesk had it open, and
// another program still reads or writes the file that lay there …", which was not so.
TEST(WriterOfAReplacedStore, RestoredWhileItRestsStoresEveryLaterDictationWhateverLooksAtTheNewFile) {
  for (int round = 0; round < 6; ++round) {
    const bool sync_tool = round % 2 == 1, python = round / 2 == 1;
    SCOPED_TRACE(std::string(sync_tool ? "renamed from .backup" : "moved from cp") + ", counted by " +
                 (python ? "Python" : "the shell"));
    vesk::testing::TempDir dir;
    fs::create_directories(dir / "Vesk");
    const auto path = dir / "Vesk" / "vesk.sqlite";
    const auto backup = sync_tool ? dir / "Vesk" / ".vesk.sqlite.sync" : dir / "backup.sqlite";
    auto vesk = vesk_core::testing::store_writer(path, false);
    ASSERT_EQ(vesk.ask("open"), "ok");
    ASSERT_EQ(vesk.ask("record 3"), "ok");
    ASSERT_EQ(vesk.ask("rest"), "ok");
    if (sync_tool) {
      ASSERT_EQ(vesk::testing::runProgram({"sqlite3", path.string(), ".backup '" + backup.string() + "'"}), 0);
    } else {
      ASSERT_EQ(vesk::testing::runProgram({"cp", path.string(), backup.string()}), 0);
    }
    ASSERT_EQ(vesk.ask("record 2"), "ok");
    ASSERT_EQ(vesk.ask("rest"), "ok");

    ASSERT_EQ(::rename(backup.c_str(), path.c_str()), 0);
    std::string counted;
    const std::string count = "SELECT count(*) FROM segments";
    ASSERT_EQ(python ? vesk::testing::runProgram({"python3", "-c",
                                                  "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n"
                                                  "print(c.execute(sys.argv[2]).fetchone()[0])\nc.close()",
                                                  path.string(), count},
                                                 &counted)
                     : vesk::testing::runProgram({"sqlite3", path.string(), count}, &counted),
              0);
    EXPECT_EQ(counted, "3\n");
    for (int later = 0; later < 6; ++later) EXPECT_EQ(vesk.ask("record 1"), "ok") << "dictation " << 6 + later;
    const std::string said = vesk.ask("notices");
    EXPECT_TRUE(starts_with(said, "the store at " + path.string() + " was replaced by another file")) << said;
    EXPECT_EQ(said.find(" | "), std::string::npos) << said;
    ASSERT_EQ(vesk.ask("close"), "ok");
    EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(RawDb(path).column("SELECT text FROM segments ORDER BY id"),
              "dictation 1 about zebras,dictation 2 about zebras,dictation 3 about zebras,dictation 6 about zebras,"
              "dictation 7 about zebras,dictation 8 about zebras,dictation 9 about zebras,dictation 10 about zebras,"
              "dictation 11 about zebras");
  }
}

// Backups moved into the store's place while Vesk stores dictation after dictation, so that a
// move lands anywhere in a write, in the first writes after another program's checkpoint (which
// start the log again) among them: every file keeps what was restored into it whole, every
// dictation Vesk was handed after a move is stored in a file that lay at the path after it,
// none is in a file twice, and nothing is refused. The file at the path could hold none of the
// backup's rows but the old file's, and the dictation after the move be stored twice.
TEST(WriterOfAReplacedStore, ABackupMovedInWhileItWritesIsKeptAsItWasRestored) {
  constexpr int kMoves = 4;
  for (uint32_t round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::mt19937 random(round);
    vesk::testing::TempDir dir;
    const auto path = dir / "vesk.sqlite", events = dir / "events";
    std::vector<fs::path> backups, files;  // files: every one that lay at the path, in turn
    for (int move = 0; move < kMoves; ++move) {
      backups.push_back(dir / ("made-" + std::to_string(move)) / "vesk.sqlite");
      fs::create_directories(backups.back().parent_path());
      vesk_core::testing::write_vacuumed_store(backups.back(), 5, "backup " + std::to_string(move) + " restored ");
    }
    ASSERT_TRUE(VeskStore::open(path.string()).has_value());
    pid_t vesk = vesk_core::testing::start_dictating(
        {path, events, dir / "stop", "vesk", 0, std::chrono::microseconds(300 + random() % 1500), round});
    // A failed assertion leaves no writer running.
    const std::shared_ptr<void> ended_at_exit(nullptr, [&vesk](void*) {
      if (vesk > 0 && ::kill(vesk, SIGKILL) == 0) vesk_core::testing::exit_status_of(vesk);
    });
    // The dictations stored since the last move. Another program opening the new file before
    // Vesk has followed it reads it through the old file's log, as two programs using SQLite
    // always do (a checkpoint then writes the old file's frames into it): the next move comes
    // once Vesk has stored into the new file.
    const auto stored_since_the_move = [&] {
      int stored = 0;
      for (const auto& event : vesk_core::testing::read_events(events))
        stored = event.kind == "moved" ? 0 : stored + (event.kind == "ok");
      return stored;
    };
    ASSERT_TRUE(vesk::testing::waitFor([&] { return stored_since_the_move() >= 3; }));
    for (int move = 0; move < kMoves; ++move) {
      if (random() % 2 == 0) {
        ASSERT_EQ(vesk::testing::runProgram(
                      {"sqlite3", "-cmd", ".timeout 5000", path.string(), "PRAGMA wal_checkpoint(TRUNCATE)"}),
                  0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      }
      files.push_back(dir / ("replaced-" + std::to_string(move) + ".sqlite"));
      ASSERT_EQ(::link(path.c_str(), files.back().c_str()), 0);  // kept, to be looked at
      ASSERT_EQ(::rename(backups[move].c_str(), path.c_str()), 0);
      vesk_core::testing::note_event(events, "moved " + std::to_string(move));
      ASSERT_TRUE(vesk::testing::waitFor([&] { return stored_since_the_move() >= 3; }));
    }
    files.push_back(path);
    std::ofstream(dir / "stop") << "";
    ASSERT_EQ(vesk_core::testing::exit_status_of(std::exchange(vesk, -1)), 0);

    std::vector<std::map<std::string, int>> texts;
    for (size_t at = 0; at < files.size(); ++at) {
      EXPECT_EQ(RawDb(files[at]).column("PRAGMA integrity_check"), "ok") << files[at];
      texts.push_back(texts_in_file(files[at]));
      std::map<int, int> restored;  // rows of each backup
      for (const auto& [text, count] : texts.back()) {
        EXPECT_EQ(count, 1) << text << " in " << files[at];
        if (starts_with(text, "backup ")) ++restored[std::stoi(text.substr(7))];
      }
      // The first file is Vesk's own; each later one is the backup moved in before it.
      const auto expected = at == 0 ? std::map<int, int>{} : std::map<int, int>{{static_cast<int>(at) - 1, 5}};
      EXPECT_EQ(restored, expected) << files[at];
    }
    size_t moves = 0;
    std::map<int, size_t> begun_after;  // the moves before each dictation was handed over
    std::vector<std::string> said;
    for (const auto& event : vesk_core::testing::read_events(events)) {
      if (event.kind == "moved") ++moves;
      if (event.kind == "begin") begun_after[event.number] = moves;
      if (event.kind == "failed" ||
          (event.kind == "notice" &&
           !starts_with(event.text, "the store at " + path.string() + " was replaced by another")))
        said.push_back(event.kind + " " + event.text);
      if (event.kind != "ok") continue;
      const auto text = vesk_core::testing::dictated_text("vesk", event.number);
      bool found = false;
      for (size_t at = begun_after[event.number]; at < files.size(); ++at) found = found || texts[at].contains(text);
      EXPECT_TRUE(found) << text << ", handed over after " << begun_after[event.number]
                         << " move(s): in no file that lay at the path since";
    }
    EXPECT_EQ(said, std::vector<std::string>{});
  }
}

// The sqlite3 shell changes the store (it checkpoints, deletes rows, makes a table of its own
// and fills it) a moment before a backup is moved into its place, while Vesk's log still holds
// what it stored: the shell's changes and Vesk's dictations stay with the file replaced, whole,
// and the backup keeps its rows, with Vesk's next dictations. The backup held the replaced
// file's pages and read as "database disk image is malformed", and the shell's changes were in
// neither file.
TEST(WriterOfAReplacedStore, AnotherProgramsChangesJustBeforeAMoveStayWithTheFileReplaced) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    vesk::testing::TempDir dir;
    const auto path = dir / "vesk.sqlite", old = dir / "old.sqlite", backup = dir / "backup" / "vesk.sqlite";
    fs::create_directories(backup.parent_path());
    vesk_core::testing::write_vacuumed_store(backup, 3);
    auto vesk = vesk_core::testing::store_writer(path, false);
    ASSERT_EQ(vesk.ask("open"), "ok");
    ASSERT_EQ(vesk.ask("record 20"), "ok");
    ASSERT_EQ(vesk::testing::runProgram({"sqlite3", "-cmd", ".timeout 5000", path.string(),
                                         "PRAGMA wal_checkpoint(TRUNCATE); DELETE FROM segments WHERE id <= 2;"
                                         " CREATE TABLE shell (n); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT"
                                         " i + 1 FROM n WHERE i < 40) INSERT INTO shell SELECT i FROM n;"}),
              0);
    ASSERT_EQ(::link(path.c_str(), old.c_str()), 0);
    ASSERT_EQ(::rename(backup.c_str(), path.c_str()), 0);
    EXPECT_EQ(vesk.ask("record 2"), "ok");
    ASSERT_EQ(vesk.ask("close"), "ok");
    for (const auto& file : {old, path}) EXPECT_EQ(RawDb(file).column("PRAGMA integrity_check"), "ok") << file;
    EXPECT_EQ(RawDb(old).column("SELECT (SELECT count(*) FROM shell) || ' ' || (SELECT min(id) || '-' || max(id)"
                                " FROM segments)"),
              "40 3-20");
    EXPECT_EQ(RawDb(path).column("SELECT text FROM segments ORDER BY id"),
              "restored 0,restored 1,restored 2,dictation 21 about zebras,dictation 22 about zebras");
  }
}

// A read transaction of another program (Python's sqlite3, and a user who may only read the
// folder) held across a rename while Vesk's log still holds what it stored: Vesk cannot move
// that into the file replaced while the reader reads it, so it stores nothing and says so, and
// stores into the new file once the reader is done, the old file keeping what it stored.
TEST(WriterOfAReplacedStore, ARenamedFilesReaderHoldsVeskOnlyWhileItReadsAndIsToldSo) {
  for (const bool another_user : {false, true}) {
    SCOPED_TRACE(another_user ? "a user who may only read" : "the same user");
    vesk::testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const auto path = dir / "vesk.sqlite", old = dir / "old.sqlite", backup = dir / "backup" / "vesk.sqlite";
    fs::create_directories(backup.parent_path());
    vesk_core::testing::write_vacuumed_store(backup, 3);
    auto vesk = vesk_core::testing::store_writer(path, false);
    ASSERT_EQ(vesk.ask("open"), "ok");
    ASSERT_EQ(vesk.ask("record 3"), "ok");
    auto reader = vesk::testing::ForkedProcess::start(
        [path, db = static_cast<sqlite3*>(nullptr),
         read = static_cast<sqlite3_stmt*>(nullptr)](const std::string& request) mutable -> std::string {
          if (request == "end") {
            sqlite3_finalize(read);
            sqlite3_close(db);
            return "ended";
          }
          if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
          sqlite3_prepare_v2(db, "SELECT count(*) FROM sessions", -1, &read, nullptr);
          // The statement stays open: so does the read.
          return sqlite3_step(read) == SQLITE_ROW ? std::to_string(sqlite3_column_int(read, 0)) : sqlite3_errmsg(db);
        },
        another_user ? std::optional<uid_t>(vesk::testing::kNobody) : std::nullopt);
    if (!reader) GTEST_SKIP() << reader.error();
    ASSERT_EQ(reader->ask("read"), "3");
    ASSERT_EQ(vesk.ask("record 1"), "ok");
    ASSERT_EQ(::link(path.c_str(), old.c_str()), 0);
    ASSERT_EQ(::rename(backup.c_str(), path.c_str()), 0);
    EXPECT_EQ(vesk.ask("record 1"),
              "the store at " + path.string() +
                  " was replaced by another file, or removed, while Vesk had it open, and another program still reads "
                  "or writes the file that lay there through the write-ahead log beside it: Vesk stores nothing until "
                  "it has moved what it stored into that file, which it tries again at the next call.");
    ASSERT_EQ(reader->ask("end"), "ended");
    EXPECT_EQ(vesk.ask("record 1"), "ok");
    ASSERT_EQ(vesk.ask("close"), "ok");
    EXPECT_EQ(RawDb(old).column("SELECT count(*) FROM segments"), "4");
    EXPECT_EQ(RawDb(path).column("SELECT text FROM segments ORDER BY id"),
              "restored 0,restored 1,restored 2,dictation 6 about zebras");
    for (const auto& file : {old, path}) EXPECT_EQ(RawDb(file).column("PRAGMA integrity_check"), "ok") << file;
  }
}

// An embedding model that lets another program replace the store's file while it embeds
// its first batch (the store's lock is released meanwhile).
class ModelDuringWhichTheFileIsReplaced : public vesk_core::knowledge::EmbeddingModel {
 public:
  explicit ModelDuringWhichTheFileIsReplaced(std::function<void()> replace) : replace_(std::move(replace)) {}
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override {
    if (replace_) std::exchange(replace_, {})();
    std::vector<std::vector<float>> vectors;
    for (const auto& text : texts) vectors.push_back(vesk_core::testing::bag_of_words_vector(text));
    return vectors;
  }

 private:
  std::function<void()> replace_;
};

// Indexing reads a batch of chunks, embeds it with the store's lock released, and stores the
// vectors. A file moved into the store's place meanwhile gets no vector of the old file's
// chunks: the pass starts again on it and indexes its own sessions.
TEST(WriterOfAReplacedStore, IndexesTheFileThatReplacedItWhileItEmbeddedNeverWithTheOldFilesChunks) {
  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite";
  const auto backup = dir / "backup" / "vesk.sqlite";
  fs::create_directories(backup.parent_path());
  vesk_core::testing::write_vacuumed_store(backup, 9);
  auto store = VeskStore::open(path.string(), [&](const std::string&) {
    return std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string>(
        std::make_unique<ModelDuringWhichTheFileIsReplaced>([&] {
          ASSERT_EQ(vesk::testing::runProgram({"mv", backup.string(), path.string()}), 0);
        }));
  });
  ASSERT_TRUE(store.has_value()) << store.error().message;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(record_dictation(**store, "old " + std::to_string(i)), "ok");

  const auto indexed = (*store)->index_pending((dir / "models").string());
  ASSERT_TRUE(indexed.has_value()) << indexed.error().message;
  EXPECT_EQ(*indexed, 9u);
  EXPECT_EQ(texts_in(**store), kRestored);
  RawDb file(path);
  EXPECT_EQ(
      file.column("SELECT count(*) FROM sessions s WHERE NOT EXISTS (SELECT 1 FROM chunks WHERE session_id = s.id)"),
      "0");
  EXPECT_EQ(file.column("SELECT count(*) FROM chunks c LEFT JOIN chunk_embeddings e ON e.rowid = c.id"
                        " WHERE e.rowid IS NULL OR e.session_id != c.session_id"),
            "0");
  EXPECT_EQ(
      file.column("SELECT count(*) FROM chunk_embeddings e WHERE NOT EXISTS (SELECT 1 FROM chunks WHERE id = e.rowid)"),
      "0");
}

// A dictation deleted by the id a listing of the old file gave is not the new file's row of
// that id: nothing is deleted, and the listing is to be read again; an id read from the new
// file deletes its row.
TEST(WriterOfAReplacedStore, ChangesNoRowOfTheNewFileByAnIdReadFromTheOldOne) {
  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite";
  const auto backup = dir / "backup.sqlite";
  auto store = VeskStore::open(path.string());
  ASSERT_TRUE(store.has_value()) << store.error().message;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(record_dictation(**store, "old " + std::to_string(i)), "ok");
  const int64_t listed = (*store)->recent_dictations(1).value().at(0).id;
  vesk_core::testing::write_vacuumed_store(backup, 9);
  fs::rename(backup, path);

  const auto refused = (*store)->delete_dictation(listed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "the store at " + path.string() +
                " is another file than the one this was read from (another program put it "
                "in its place while Vesk had it open): nothing was changed. Look at it again.");
  EXPECT_EQ(texts_in(**store), kRestored);
  const auto newest = (*store)->recent_dictations(1).value().at(0);
  ASSERT_TRUE((*store)->delete_dictation(newest.id).has_value());
  EXPECT_EQ(texts_in(**store), numbered("restored ", "", 0, 7));
}

// What each dictation of a killed writer says between its tag and its number: long enough
// that a few dozen dictations fill the log up to a checkpoint.
const std::string kSaid = [] {
  std::string said;
  for (int word = 0; word < 1500; ++word) said += (word ? " word" : "word") + std::to_string(word);
  return said;
}();

// A Vesk of its own (forked: the test has nothing of the store open then) that stores
// dictations "{tag} {said} {n}" one by one into the store at `path`, closing it and opening it
// again every so many (waiting its turn while another writer has it open), and notes in
// `noted` the number of each one stored, until killed.
pid_t start_storing(const fs::path& path, const fs::path& noted, const std::string& tag, uint32_t seed) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::mt19937 random(seed);
  const auto fail = [&](const std::string& why) {
    std::ofstream(noted.string() + ".failed") << why;
    ::_exit(2);
  };
  const int note = ::open(noted.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (int n = 0;;) {
    auto store = VeskStore::open(path.string());
    if (!store && store.error().message.starts_with(vesk_core::testing::kAnotherWriter)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (!store) fail("open: " + store.error().message);
    for (int left = std::uniform_int_distribution<int>(1, 400)(random); left > 0; --left) {
      if (const auto done = record_dictation(**store, tag + " " + kSaid + " " + std::to_string(++n)); done != "ok")
        fail("record: " + done);
      char text[16];
      const int length = std::snprintf(text, sizeof text, "%10d", n);
      if (::pwrite(note, text, static_cast<size_t>(length), 0) != length) ::_exit(4);
    }
  }
}

int noted_in(const fs::path& noted) {
  std::ifstream file(noted);
  int n = 0;
  file >> n;
  return n;
}

// How many dictations of each tag a store holds, and the highest number among them.
std::map<std::string, std::pair<int, int>> counted_by_tag(VeskStore& store) {
  std::map<std::string, std::pair<int, int>> counted;
  auto dictations = store.recent_dictations(1'000'000);
  if (!dictations) return {{"ERROR: " + dictations.error().message, {}}};
  for (const auto& dictation : *dictations) {
    const auto& text = dictation.raw_text;
    auto& [count, highest] = counted[text.substr(0, text.find(' '))];
    ++count;
    highest = std::max(highest, std::stoi(text.substr(text.rfind(' ') + 1)));
  }
  return counted;
}

// Vesk killed with SIGKILL at any point of its work (opening the store, between two
// dictations, in a checkpoint, closing), with the file touched meanwhile, vesk-mcp reading
// it meanwhile, or a second writer taking turns with it: every dictation a writer stored is
// found by a reader, running or fresh, and at the next start, none twice, and the file is
// whole. One store all through the rounds, so that each kill meets what the ones before
// left. (--gtest_repeat runs further rounds from other seeds.)
TEST(WriterOfAReplacedStore, AWriterKilledAtAnyStepLosesNoDictationItStored) {
  static uint32_t runs = 0;
  const uint32_t seed = 82 + runs++;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite";
  constexpr int kRounds = 6;
  std::map<std::string, int> settled;                       // the dictations of the writers killed in earlier rounds
  ASSERT_TRUE(VeskStore::open(path.string()).has_value());  // made before two writers open it at once
  for (int round = 0; round < kRounds; ++round) {
    const bool touched = random() % 2 == 0, read_meanwhile = random() % 2 == 0, two_writers = random() % 3 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + (touched ? ", touched" : "") +
                 (read_meanwhile ? ", read meanwhile" : "") + (two_writers ? ", two writers" : ""));
    std::vector<std::pair<std::string, pid_t>> writers;
    for (int w = 0; w < (two_writers ? 2 : 1); ++w) {
      const std::string tag = "r" + std::to_string(round) + "w" + std::to_string(w);
      writers.emplace_back(tag, start_storing(path, dir / (tag + ".noted"), tag, static_cast<uint32_t>(random())));
      ASSERT_GT(writers.back().second, 0);
    }
    std::shared_ptr<VeskStore> reader;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random));
    while (std::chrono::steady_clock::now() < until) {
      if (touched) ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
      if (read_meanwhile && fs::exists(path)) {
        if (!reader) {
          if (auto opened = VeskStore::open_read_only(path.string())) reader = *opened;
        }
        if (reader) {
          const auto count = reader->dictation_count();
          EXPECT_TRUE(count.has_value()) << count.error().message;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& [tag, pid] : writers) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      std::string why;
      std::getline(std::ifstream(dir / (tag + ".noted.failed")), why);
      ASSERT_TRUE(WIFSIGNALED(status)) << tag << " ended by itself: " << why;
    }
    const auto holds_what_was_stored = [&](VeskStore& store, const std::string& who) {
      const auto counted = counted_by_tag(store);
      for (const auto& [tag, count] : settled) {
        const auto found = counted.contains(tag) ? counted.at(tag).first : 0;
        EXPECT_EQ(found, count) << who << ", " << tag << ": what a writer killed before stored";
      }
      for (const auto& [tag, pid] : writers) {
        const int noted = noted_in(dir / (tag + ".noted"));
        const auto found = counted.contains(tag) ? counted.at(tag) : std::pair<int, int>{0, 0};
        EXPECT_EQ(found.first, found.second) << who << ", " << tag << ": none missing, none twice";
        EXPECT_GE(found.first, noted) << who << ", " << tag << ": every one it stored";
      }
    };
    if (reader) holds_what_was_stored(*reader, "vesk-mcp running meanwhile");
    reader.reset();
    if (fs::exists(path)) {
      auto fresh = VeskStore::open_read_only(path.string());
      ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
      holds_what_was_stored(**fresh, "vesk-mcp fresh");
    }
    auto next = VeskStore::open(path.string());
    ASSERT_TRUE(next.has_value()) << next.error().message;
    holds_what_was_stored(**next, "the next start");
    for (const auto& [tag, count] : counted_by_tag(**next)) settled[tag] = count.first;
    EXPECT_EQ(notices_of(**next), "");
    EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
