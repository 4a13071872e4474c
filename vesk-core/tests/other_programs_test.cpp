// The store when other programs write its files: another writer of this library renaming,
// removing and killing its way through, two of them making one store at once, a copy of the
// same size and header written over the store in place, another store's log put beside it,
// and a record beside it that cannot be written.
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
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "tests/support/DesktopServices.hpp"
#include "vesk-core/tests/dictating_process.hpp"
#include "vesk-core/tests/store_fixture.hpp"
#include "vesk-core/tests/store_writer.hpp"

namespace {

namespace fs = std::filesystem;
using vesk_core::ffi::VeskStore;
using vesk_core::testing::exit_status_of;
using vesk_core::testing::RawDb;

// How many times each dictation's text is in the database file at `path` (read alone: the
// files looked at here have no log of their own beside them).
std::map<std::string, int> texts_in_file(const fs::path& path) {
  std::map<std::string, int> texts;
  sqlite3* db = nullptr;
  const std::string uri = "file:" + path.string() + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT text FROM segments", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW)
        ++texts[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))];
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return texts;
}

std::vector<std::string> sorted_texts(VeskStore& store) {
  std::vector<std::string> texts;
  auto dictations = store.recent_dictations(100000);
  if (!dictations) return {"ERROR: " + dictations.error().message};
  for (const auto& dictation : *dictations) texts.push_back(dictation.raw_text);
  std::ranges::sort(texts);
  return texts;
}

std::vector<std::string> numbered(const std::string& stem, int first, int last, const std::string& end = "") {
  std::vector<std::string> all;
  for (int i = first; i <= last; ++i) all.push_back(stem + std::to_string(i) + end);
  return all;
}

std::string joined_notices(VeskStore& store) {
  auto notices = store.take_file_notices();
  if (!notices) return notices.error().message;
  std::string joined;
  for (const auto& notice : *notices) joined += (joined.empty() ? "" : " | ") + notice;
  return joined;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Two writers of this library (the app and another program through the C interface, as
// processes of their own) store dictations into one store while the test renames the file
// away, removes it, and kills a writer and starts another at any step, and at last kills both
// or lets them close. Every dictation a writer stored is afterwards in the file at the path
// or in one the test renamed away or removed (it keeps them, under other names), or in a log
// the store set aside and said it did; none twice in a file, and every file whole. The old
// mend removed by name a log it had looked at, which could be the other writer's new one.
// (--gtest_repeat runs further rounds from other seeds.)
TEST(TwoWriters, RenamedRemovedAndKilledLoseNoDictationTheyStored) {
  static uint32_t runs = 0;
  for (int round = 0; round < 3; ++round) {
    const uint32_t seed = 90 + runs++;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    vesk::testing::TempDir dir;
    const auto path = dir / "vesk.sqlite";
    ASSERT_TRUE(VeskStore::open(path.string()).has_value());
    std::vector<fs::path> kept;  // renamed away or removed
    std::vector<std::pair<std::string, pid_t>> writers;
    int started = 0;
    const auto start = [&] {
      const std::string tag = "w" + std::to_string(started++);
      const pid_t pid =
          vesk_core::testing::start_dictating({path, dir / ("events-" + tag), dir / "stop", tag, 60,
                                               std::chrono::microseconds(200), static_cast<uint32_t>(random())});
      writers.emplace_back(tag, pid);
    };
    start();
    start();
    std::vector<std::string> done;
    for (int step = 0; step < 8; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 150)(random)));
      const fs::path other = dir / ("step-" + std::to_string(step) + ".sqlite");
      switch (random() % 4) {
        case 0:
          if (::rename(path.c_str(), other.c_str()) == 0) {
            kept.push_back(other);
            done.push_back("renamed");
          }
          break;
        case 1:
          // Removed, as the writers see it; the test keeps the file under another name.
          if (::link(path.c_str(), other.c_str()) == 0 && ::unlink(path.c_str()) == 0) {
            kept.push_back(other);
            done.push_back("removed");
          }
          break;
        case 2: {
          auto& [tag, pid] = writers[random() % writers.size()];
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
          pid = -1;
          done.push_back("killed " + tag);
          std::erase_if(writers, [](const auto& writer) { return writer.second < 0; });
          start();
          break;
        }
        default:
          break;
      }
    }
    // A writer killed in the few milliseconds it moves its log into a file renamed away
    // leaves that file wanting the log, which the next start sets aside: the end comes once
    // the writers have followed the last step.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool kill_at_end = random() % 2 == 0;
    SCOPED_TRACE(::testing::PrintToString(done) + (kill_at_end ? ", both killed" : ", both closed"));
    if (kill_at_end) {
      for (const auto& [tag, pid] : writers) ::kill(pid, SIGKILL);
    } else {
      std::ofstream(dir / "stop") << "";
    }
    for (const auto& [tag, pid] : writers) {
      const int status = exit_status_of(pid);
      if (!kill_at_end) {
        EXPECT_EQ(status, 0) << tag;
      }
    }
    auto next = VeskStore::open(path.string());
    ASSERT_TRUE(next.has_value()) << next.error().message;
    next->reset();

    std::vector<std::map<std::string, int>> files;
    for (const auto& file : [&] {
           auto all = kept;
           all.push_back(path);
           return all;
         }()) {
      EXPECT_EQ(RawDb(file).column("PRAGMA integrity_check"), "ok") << file;
      files.push_back(texts_in_file(file));
      for (const auto& [text, count] : files.back()) EXPECT_EQ(count, 1) << text << " in " << file;
    }
    std::string set_aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("vesk.sqlite-wal.replaced-"))
        set_aside += bytes_of(entry.path());
    }
    for (int tag = 0; tag < started; ++tag) {
      const std::string name = "w" + std::to_string(tag);
      int stored = 0, missing = 0;
      for (const auto& event : vesk_core::testing::read_events(dir / ("events-" + name))) {
        if (event.kind != "ok") continue;
        ++stored;
        const std::string text = vesk_core::testing::dictated_text(name, event.number);
        const bool in_a_file = std::ranges::any_of(files, [&](const auto& texts) { return texts.contains(text); });
        if (!in_a_file && set_aside.find(text) == std::string::npos) ++missing;
      }
      EXPECT_EQ(missing, 0) << name << ": of " << stored << " stored";
    }
  }
}

// Two programs open a store that is not there yet at the same moment, as two writers of
// this library following a removed store do: both open it and store into it. The schema's
// version was read before the step's write transaction began, and one of them failed with
// "table projects already exists" or "database is locked".
TEST(TwoWriters, CreatingOneStoreAtOnceBothOpenIt) {
  for (int round = 0; round < 20; ++round) {
    vesk::testing::TempDir dir;
    const auto path = dir / "vesk.sqlite";
    std::vector<std::pair<pid_t, int>> children;  // and the pipe that lets it go
    for (int child = 0; child < 2; ++child) {
      int go[2];
      ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(3);
        auto store = VeskStore::open(path.string());
        const std::string said =
            store ? vesk_core::testing::record_dictation(**store, "dictation " + std::to_string(child))
                  : store.error().message;
        if (said != "ok") std::ofstream(dir / ("failed-" + std::to_string(child))) << said;
        ::_exit(said == "ok" ? 0 : 1);
      }
      ::close(go[0]);
      children.emplace_back(pid, go[1]);
    }
    for (const auto& [pid, go] : children) ASSERT_EQ(::write(go, "x", 1), 1);
    for (int child = 0; child < 2; ++child) {
      ::close(children[child].second);
      EXPECT_EQ(exit_status_of(children[child].first), 0)
          << "round " << round << ": " << bytes_of(dir / ("failed-" + std::to_string(child)));
    }
    auto store = VeskStore::open(path.string());
    ASSERT_TRUE(store.has_value()) << store.error().message;
    EXPECT_EQ(sorted_texts(**store), numbered("dictation ", 0, 1)) << "round " << round;
  }
}

// A backup of the same size as the store and with the same first 100 bytes (two stores laid
// out alike, as small ones are) copied over it in place while Vesk has it open: Vesk sees it
// by the write, not by the size or header, and stores into the file as it lies from then on,
// never moving the log it kept for what the file held before into it. It was not seen: the
// backup's dictations were gone from the file afterwards, and nothing was said.
TEST(ACopyInPlace, OfTheSameSizeAndHeaderAsTheStoreIsSeen) {
  vesk::testing::TempDir dir;
  fs::create_directories(dir / "Vesk");
  fs::create_directories(dir / "backup");
  const auto path = dir / "Vesk" / "vesk.sqlite";
  const auto backup = dir / "backup" / "vesk.sqlite";
  for (const auto& [file, stem] : {std::pair{path, "ours "}, std::pair{backup, "kept "}}) {
    vesk_core::testing::write_vacuumed_store(file, 9, stem);
    ASSERT_TRUE(VeskStore::open(file.string()).has_value());  // in write-ahead-log mode, as Vesk keeps it
  }
  ASSERT_NE(bytes_of(path), bytes_of(backup));

  auto vesk = vesk_core::testing::store_writer(path, false);
  ASSERT_EQ(vesk.ask("open"), "ok");
  ASSERT_EQ(vesk.ask("record 2"), "ok");
  // The file as the backup finds it: its pages in the log alone.
  ASSERT_EQ(fs::file_size(path), fs::file_size(backup));
  ASSERT_EQ(bytes_of(path).substr(0, 100), bytes_of(backup).substr(0, 100));
  ASSERT_EQ(vesk::testing::runProgram({"cp", backup.string(), path.string()}), 0);
  ASSERT_EQ(vesk.ask("record 2"), "ok");
  const std::string said = vesk.ask("notices");
  ASSERT_EQ(vesk.ask("close"), "ok");

  auto next = VeskStore::open(path.string());
  ASSERT_TRUE(next.has_value()) << next.error().message;
  auto expected = numbered("kept ", 0, 8);
  for (const auto& text : numbered("dictation ", 3, 4, " about zebras")) expected.push_back(text);
  std::ranges::sort(expected);
  EXPECT_EQ(sorted_texts(**next), expected);
  EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(said.starts_with("the store at " + path.string() + " was written over in place")) << said;
}

// Another store's write-ahead log and index (its writer was killed, so they hold what it
// stored) copied beside a store that Vesk closed cleanly: a reader reads the store as it lies,
// and Vesk sets that log aside and says so, never playing it over the store. They were played
// over it, and the file failed its integrity check.
TEST(ALogBesideTheStore, OfAnotherStoreIsNeverPlayedOverIt) {
  vesk::testing::TempDir dir;
  fs::create_directories(dir / "Vesk");
  fs::create_directories(dir / "other");
  const auto path = dir / "Vesk" / "vesk.sqlite";
  const auto other = dir / "other" / "vesk.sqlite";
  auto killed = vesk_core::testing::store_writer(other);
  {
    auto ours = VeskStore::open(path.string());
    ASSERT_TRUE(ours.has_value()) << ours.error().message;
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(vesk_core::testing::record_dictation(**ours, "ours " + std::to_string(i)), "ok");
  }
  ASSERT_EQ(killed.ask("open"), "ok");
  ASSERT_EQ(killed.ask("record 5"), "ok");
  killed.kill();
  ASSERT_GT(fs::file_size(other.string() + "-wal"), 0u);
  for (const char* companion : {"-wal", "-shm"})
    fs::copy_file(other.string() + companion, path.string() + companion, fs::copy_options::overwrite_existing);

  auto reader = VeskStore::open_read_only(path.string());
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_EQ(sorted_texts(**reader), numbered("ours ", 0, 2));
  reader->reset();
  auto vesk = VeskStore::open(path.string());
  ASSERT_TRUE(vesk.has_value()) << vesk.error().message;
  EXPECT_EQ(sorted_texts(**vesk), numbered("ours ", 0, 2));
  const std::string said = joined_notices(**vesk);
  EXPECT_TRUE(said.starts_with("a write-ahead log lay beside the store at " + path.string())) << said;
  EXPECT_NE(said.find(path.string() + "-wal.replaced-"), std::string::npos) << said;
  vesk->reset();
  EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
}

// Something that cannot be written where the store keeps its record ("{path}-wal-owner"):
// Vesk says so once and goes on storing, and its log is moved into the file as ever. The
// record once had to say a checkpoint was running before one ran: checkpoints stopped for
// good, and the log grew without bound while nothing was said.
TEST(TheRecordBesideTheStore, ThatCannotBeWrittenStopsNoCheckpointAndIsSaid) {
  const std::string text(6000, 'z');
  constexpr int kDictations = 1200;  // some 7 MB of pages, seven times what moves a log into the file
  for (const auto& [kind, make] : std::vector<std::pair<std::string, int (*)(const char*)>>{
           {"a folder", [](const char* at) { return ::mkdir(at, 0755); }},
           {"a FIFO", [](const char* at) { return ::mkfifo(at, 0644); }}}) {
    SCOPED_TRACE(kind);
    vesk::testing::TempDir dir;
    const auto path = dir / "vesk.sqlite";
    const std::string record = path.string() + "-wal-owner";
    ASSERT_EQ(make(record.c_str()), 0);
    auto store = VeskStore::open(path.string());
    ASSERT_TRUE(store.has_value()) << store.error().message;
    EXPECT_EQ(joined_notices(**store), "Vesk cannot keep its record beside the store at " + path.string() + " (" +
                                           record + " is " + kind +
                                           "): it goes on storing, but after a crash it cannot tell a write-ahead "
                                           "log left beside the store for another file from its own, nor keep out "
                                           "of the way of another program that writes the store.");
    for (int i = 0; i < kDictations; ++i)
      ASSERT_EQ(vesk_core::testing::record_dictation(**store, text + std::to_string(i)), "ok");
    EXPECT_LT(fs::file_size(path.string() + "-wal"), 5u << 20);
    EXPECT_EQ((*store)->dictation_count().value(), kDictations);
    EXPECT_EQ(joined_notices(**store), "");
    store->reset();
    EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
