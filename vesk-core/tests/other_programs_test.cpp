// The store when other programs write its files: another writer of this library renaming,
// removing and killing its way through, two of them making one store at once, and a copy of
// the same size and header written over the store in place.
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
using vesk_core::testing::texts_in_file;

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

std::string bytes_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Two writers of this library (two copies of Vesk, or the app and another program through the
// C interface, as processes of their own) open one store and store dictations into it, each
// closing it and opening it again now and then, while the test renames the file away, removes
// it, and kills a writer and starts another at any step, and at last kills both or lets them
// close. One writes at a time: the other is refused at open, and nothing else is refused.
// Every dictation a writer stored is afterwards in a file that lay at the path when it was
// handed to the store or was put there later (the test keeps every file, under other names),
// none twice in a file, every file whole. Both wrote at once, and a writer that let go of a
// renamed file could take the log the other had started again for the new file for that
// file's and leave its own frames in it: acknowledged dictations were in no file.
// (--gtest_repeat runs further rounds from other seeds.)
TEST(TwoWriters, OneWritesAtATimeAndNoneLosesADictationThroughRenamesRemovalsAndKills) {
  static uint32_t runs = 0;
  for (int round = 0; round < 3; ++round) {
    const uint32_t seed = 90 + runs++;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    vesk::testing::TempDir dir;
    const auto path = dir / "vesk.sqlite";
    ASSERT_TRUE(VeskStore::open(path.string()).has_value());
    std::vector<fs::path> files;  // every file that lay at the path, in turn
    std::vector<std::pair<std::string, pid_t>> writers;
    std::map<std::string, size_t> moves_before;  // of each writer's start
    const auto events_of = [&](const std::string& tag) { return dir / ("events-" + tag); };
    int started = 0;
    const auto start = [&] {
      const std::string tag = "w" + std::to_string(started++);
      moves_before[tag] = files.size();
      const pid_t pid =
          vesk_core::testing::start_dictating({path, events_of(tag), dir / "stop", tag, 60,
                                               std::chrono::microseconds(200), static_cast<uint32_t>(random())});
      writers.emplace_back(tag, pid);
    };
    const std::shared_ptr<void> ended_at_exit(nullptr, [&writers](void*) {
      for (const auto& [tag, pid] : writers) {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) exit_status_of(pid);
      }
    });
    start();
    start();
    // A writer killed before it followed a file renamed away leaves that file's frames in the
    // log beside the path, which the next open plays over the file there, as every program
    // using SQLite does: a writer is killed, and the round ends, once the one that holds the
    // store has stored into the file at the path since the last move.
    const auto followed = [&] {
      return std::ranges::any_of(writers, [&](const auto& writer) {
        int stored = 0;
        for (const auto& event : vesk_core::testing::read_events(events_of(writer.first)))
          stored = event.kind == "moved" ? 0 : stored + (event.kind == "ok");
        return stored >= 2;
      });
    };
    std::vector<std::string> done;
    for (int step = 0; step < 8; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 150)(random)));
      const fs::path other = dir / ("step-" + std::to_string(step) + ".sqlite");
      const auto moved = [&](const std::string& how) {
        files.push_back(other);
        for (const auto& [tag, pid] : writers) vesk_core::testing::note_event(events_of(tag), "moved");
        done.push_back(how);
      };
      switch (random() % 4) {
        case 0:
          if (::rename(path.c_str(), other.c_str()) == 0) moved("renamed");
          break;
        case 1:
          // Removed, as the writers see it; the test keeps the file under another name.
          if (::link(path.c_str(), other.c_str()) == 0 && ::unlink(path.c_str()) == 0) moved("removed");
          break;
        case 2: {
          ASSERT_TRUE(vesk::testing::waitFor(followed));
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
    ASSERT_TRUE(vesk::testing::waitFor(followed));
    const bool kill_at_end = random() % 2 == 0;
    SCOPED_TRACE(::testing::PrintToString(done) + (kill_at_end ? ", both killed" : ", both closed"));
    if (kill_at_end) {
      for (const auto& [tag, pid] : writers) ::kill(pid, SIGKILL);
    } else {
      std::ofstream(dir / "stop") << "";
    }
    for (auto& [tag, pid] : writers) {
      const int status = exit_status_of(std::exchange(pid, -1));
      if (!kill_at_end) {
        EXPECT_EQ(status, 0) << tag;
      }
    }
    auto next = VeskStore::open(path.string());
    ASSERT_TRUE(next.has_value()) << next.error().message;
    next->reset();
    files.push_back(path);

    std::vector<std::map<std::string, int>> texts;
    for (const auto& file : files) {
      EXPECT_EQ(RawDb(file).column("PRAGMA integrity_check"), "ok") << file;
      texts.push_back(texts_in_file(file));
      for (const auto& [text, count] : texts.back()) EXPECT_EQ(count, 1) << text << " in " << file;
    }
    for (int tag = 0; tag < started; ++tag) {
      const std::string name = "w" + std::to_string(tag);
      size_t moves = moves_before[name];
      std::map<int, size_t> begun_after;  // the moves before each dictation was handed over
      int stored = 0, missing = 0;
      for (const auto& event : vesk_core::testing::read_events(events_of(name))) {
        if (event.kind == "moved") ++moves;
        if (event.kind == "begin") begun_after[event.number] = moves;
        if (event.kind == "failed") {
          EXPECT_TRUE(event.text.starts_with("0 open: " + std::string(vesk_core::testing::kAnotherWriter)))
              << name << ": " << event.text;
        }
        if (event.kind != "ok") continue;
        ++stored;
        const std::string text = vesk_core::testing::dictated_text(name, event.number);
        bool found = false;
        for (size_t at = begun_after[event.number]; at < files.size(); ++at) found = found || texts[at].contains(text);
        if (!found) ++missing;
      }
      EXPECT_EQ(missing, 0) << name << ": of " << stored << " stored, in no file that lay at the path since";
    }
  }
}

// Two of this library's writers on one store, then a backup moved over it, in the order that
// lost a dictation before: the second is refused at open, saying who holds the store, and
// keeps being refused while the first stores on, into the file that lies at the path after the
// move; once the first has closed the store the second opens it. Both opened it, and a
// dictation the second was told it stored after the move was only in the file replaced.
TEST(TwoWriters, TheSecondIsRefusedAtOpenAndTheFirstStoresIntoTheFileMovedIn) {
  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite", old = dir / "old.sqlite", backup = dir / "backup" / "vesk.sqlite";
  fs::create_directories(backup.parent_path());
  vesk_core::testing::write_vacuumed_store(backup, 3);
  auto first = vesk_core::testing::store_writer(path, false);
  auto second = vesk_core::testing::store_writer(path, false);
  const auto refused = [&](const std::string& when) {
    const std::string said = second.ask("open");
    EXPECT_TRUE(said.starts_with(vesk_core::testing::kAnotherWriter)) << when << ": " << said;
    EXPECT_NE(said.find(" has the store at " + path.string() +
                        " open for writing, and a store takes one writer at a "
                        "time. Vesk writes it once that program has closed it."),
              std::string::npos)
        << when << ": " << said;
  };
  ASSERT_EQ(first.ask("open"), "ok");
  ASSERT_EQ(first.ask("record 1"), "ok");
  refused("beside the first");
  ASSERT_EQ(first.ask("record 1"), "ok");
  refused("beside the first, later");
  ASSERT_EQ(::link(path.c_str(), old.c_str()), 0);
  ASSERT_EQ(::rename(backup.c_str(), path.c_str()), 0);
  ASSERT_EQ(first.ask("record 1"), "ok");
  refused("after the move");
  ASSERT_EQ(first.ask("record 2"), "ok");
  ASSERT_EQ(first.ask("close"), "ok");
  ASSERT_EQ(second.ask("open"), "ok");
  ASSERT_EQ(second.ask("record 1"), "ok");
  ASSERT_EQ(second.ask("close"), "ok");

  EXPECT_EQ(RawDb(old).column("SELECT group_concat(text, ', ') FROM (SELECT text FROM segments ORDER BY id)"),
            "dictation 1 about zebras, dictation 2 about zebras");
  // The second's first dictation is "dictation 1" too.
  EXPECT_EQ(RawDb(path).column("SELECT group_concat(text, ', ') FROM (SELECT text FROM segments ORDER BY id)"),
            "restored 0, restored 1, restored 2, dictation 3 about zebras, dictation 4 about zebras, "
            "dictation 5 about zebras, dictation 1 about zebras");
  EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
}

// Two programs open a store that is not there yet at the same moment: one makes it and stores
// into it, the other is refused as a second writer until the first has closed it, and then
// stores into it too. The schema's version was read before the step's write transaction
// began, and one of them failed with "table projects already exists" or "database is locked".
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
        for (int wait = 0;
             !store && store.error().message.starts_with(vesk_core::testing::kAnotherWriter) && wait < 2000; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          store = VeskStore::open(path.string());
        }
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
// out alike, as small ones are) copied over it in place while Vesk has it open, a second
// after Vesk last stored (it has moved its log into the file): Vesk reads the backup anew and
// stores into it from then on. Its pages were kept, and the backup's dictations were gone
// from the file afterwards. Vesk cannot tell such a copy from another program's checkpoint,
// and says nothing.
TEST(ACopyInPlace, OfTheSameSizeAndHeaderAsTheStoreIsRead) {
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
  ASSERT_EQ(vesk.ask("rest"), "ok");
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
  EXPECT_EQ(said, "");
}

}  // namespace
