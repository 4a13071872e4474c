// Every store operation through the bindings and libvesk_core.so on a real
// database file: each record crosses the interface and comes back intact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "apps/Vesk/vesk_core/UniffiInternalError.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/ForkedProcess.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"

namespace vesk {
namespace {

class VeskStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The embedding model cannot be fetched: indexing fails after chunking and
    // search ranks by keywords alone. Nothing listens on the discard port.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    store = VeskStore::open((dir / "vesk.sqlite").string());
  }
  std::string models() const { return (dir / "models").string(); }

  testing::TempDir dir;
  std::shared_ptr<VeskStore> store;
};

TEST_F(VeskStoreTest, DictationsRoundTrip) {
  const auto plain = store->recordDictation("hello there", std::nullopt, "com.example.editor",
                                            "2026-01-01T10:00:00.000Z", "2026-01-01T10:00:02.500Z", 2500);
  const auto cleaned = store->recordDictation("um hi", std::string("Hi."), std::nullopt, "2026-01-01T11:00:00.000Z",
                                              "2026-01-01T11:00:01.000Z", 1000);
  EXPECT_EQ(store->dictationCount(), 2);
  EXPECT_EQ(store->recentDictations(10),
            (std::vector<DictationRecord>{
                {cleaned, "um hi", "Hi.", std::nullopt, "2026-01-01T11:00:00.000Z", 1000},
                {plain, "hello there", std::nullopt, "com.example.editor", "2026-01-01T10:00:00.000Z", 2500}}));
  store->deleteDictation(plain);
  EXPECT_EQ(store->dictationCount(), 1);
}

// Many in one call, found again by their start; a failing batch throws and stores none.
TEST_F(VeskStoreTest, DictationBatchesRoundTripAndAreFoundByTheirStart) {
  const std::vector<DictationInput> batch = {
      {"one", std::nullopt, "com.example.editor", "2026-01-01T10:00:00Z", "2026-01-01T10:00:01Z", 1000},
      {"two", std::string("Two."), std::nullopt, "2026-01-01T10:01:00Z", "2026-01-01T10:01:02Z", 2000},
  };
  store->recordDictations(batch);
  EXPECT_EQ(store->dictationsStartedAt({"2026-01-01T10:01:00Z", "2026-01-01T10:00:00Z", "2026-01-01T10:02:00Z"}),
            (std::vector<DictationRecord>{{1, "one", std::nullopt, "com.example.editor", "2026-01-01T10:00:00Z", 1000},
                                          {2, "two", "Two.", std::nullopt, "2026-01-01T10:01:00Z", 2000}}));
  const auto reader = VeskStore::openReadOnly((dir / "vesk.sqlite").string());
  EXPECT_THROW(reader->recordDictations(batch), VeskError);
  EXPECT_EQ(store->dictationCount(), 2);
}

// A file moved into the store's place is written from then on, and the store says so once.
TEST_F(VeskStoreTest, WhatTheStoreDidAboutItsFileIsToldOnce) {
  store->recordDictation("before", std::nullopt, std::nullopt, "2026-01-01T10:00:00Z", "2026-01-01T10:00:01Z", 1000);
  EXPECT_EQ(store->takeFileNotices(), std::vector<std::string>());
  const auto path = dir / "vesk.sqlite";
  VeskStore::open((dir / "restored.sqlite").string())
      ->recordDictation("restored", std::nullopt, std::nullopt, "2025-01-01T10:00:00Z", "2025-01-01T10:00:01Z", 1000);
  std::filesystem::rename(dir / "restored.sqlite", path);

  store->recordDictation("after", std::nullopt, std::nullopt, "2026-01-01T11:00:00Z", "2026-01-01T11:00:01Z", 1000);
  const auto notices = store->takeFileNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("the store at " + path.string() + " was replaced by another file")) << notices[0];
  EXPECT_EQ(store->takeFileNotices(), std::vector<std::string>());
  EXPECT_EQ(store->recentDictations(10).size(), 2u);  // "restored" and "after"
}

TEST_F(VeskStoreTest, DictionaryRoundTrips) {
  const auto id = store->addDictionaryTerm("Zorbanet", {"zorba net", "sorbanet"});
  const auto bare = store->addDictionaryTerm("Quill", {});
  store->updateDictionaryTerm(bare, "Quill", {}, false);
  EXPECT_EQ(store->listDictionary(), (std::vector<DictionaryEntry>{{bare, "Quill", {}, false},
                                                                   {id, "Zorbanet", {"zorba net", "sorbanet"}, true}}));
  store->deleteDictionaryTerm(bare);
  EXPECT_EQ(store->listDictionary().size(), 1u);
}

TEST_F(VeskStoreTest, OperationErrorsAreThrownAndLeaveTheStoreUsable) {
  try {
    store->addDictionaryTerm("  ", {});
    FAIL() << "nothing thrown";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.message(), "dictionary term cannot be empty");
  }
  EXPECT_EQ(store->dictationCount(), 0);
  EXPECT_THROW(VeskStore::open((dir / "missing" / "folder" / "vesk.sqlite").string()), VeskError);
}

// A read-only handle on the same file reads what the writer stored and refuses to write.
TEST_F(VeskStoreTest, AReadOnlyStoreReadsAndRefusesWrites) {
  store->recordDictation("kept", std::nullopt, std::nullopt, "2026-01-01T10:00:00Z", "2026-01-01T10:00:01Z", 1000);
  const auto reader = VeskStore::openReadOnly((dir / "vesk.sqlite").string());
  EXPECT_EQ(reader->listSessions(std::nullopt, std::nullopt, 10, 0),
            store->listSessions(std::nullopt, std::nullopt, 10, 0));
  EXPECT_THROW(reader->createProject("P", std::nullopt), VeskError);
  EXPECT_THROW(VeskStore::openReadOnly((dir / "absent.sqlite").string()), VeskError);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
}

std::string recordDictation(VeskStore& store, const std::string& text) {
  store.recordDictation(text, std::nullopt, std::nullopt, "2026-01-01T10:00:00Z", "2026-01-01T10:00:01Z", 1000);
  return "ok";
}

// A store of one dictation, closed again: no log or index beside it.
void writeClosedStore(const std::filesystem::path& path) { recordDictation(*VeskStore::open(path.string()), "kept"); }

// The library's read-only history of a folder it sees read-only (a sandbox, a read-only
// mount), opened while Vesk was not running: it reads what Vesk stores through its own
// path from then on (here a second process writing through the same interface), whether
// Vesk ran and quit between two reads or still runs beside it.
TEST(ReadOnlyHistory, FollowsTheWriterThroughAReadOnlyViewOfItsFolder) {
  testing::TempDir dir;
  const auto path = dir / "Vesk" / "vesk.sqlite";
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_directories(dir / "view");
  writeClosedStore(path);
  auto writer = testing::ForkedProcess::start(
      [path, store = std::shared_ptr<VeskStore>()](const std::string& request) mutable -> std::string {
        if (request == "open") store = VeskStore::open(path.string());
        if (request == "close") store.reset();
        if (request.starts_with("record")) return recordDictation(*store, request);
        return "ok";
      });
  ASSERT_TRUE(writer.has_value()) << writer.error();
  auto view = testing::TestMount::readOnlyView(path.parent_path(), dir / "view");
  const auto history = VeskStore::openReadOnly((dir / "view" / "vesk.sqlite").string());
  EXPECT_EQ(history->dictationCount(), 1);

  // Each "record" request stores one dictation of that text.
  const std::vector<std::vector<std::string>> steps = {
      {"open", "record 2", "close"}, {"open", "record 3"}, {"record 4", "close"}, {"open", "record 5"}};
  std::int64_t stored = 1;
  for (const auto& requests : steps) {
    for (const auto& request : requests) {
      ASSERT_EQ(writer->ask(request), "ok") << request;
      if (request.starts_with("record")) ++stored;
    }
    const auto recent = history->recentDictations(10);
    EXPECT_EQ(history->dictationCount(), stored);
    ASSERT_EQ(static_cast<std::int64_t>(recent.size()), stored);
    EXPECT_EQ(recent.front().rawText, "record " + std::to_string(stored));
  }
}

// Another user's history, in a folder the user reading it may not write: SQLite cannot
// make the log it reads a store through there, and the store is read as the file lies.
TEST(ReadOnlyHistory, ReadsAnotherUsersStoreInAFolderTheyMayNotWrite) {
  testing::TempDir dir;
  const auto path = dir / "Vesk" / "vesk.sqlite";
  std::filesystem::create_directories(path.parent_path());
  for (const auto& level : {dir.path(), path.parent_path()})
    std::filesystem::permissions(level, std::filesystem::perms(0755));
  writeClosedStore(path);
  auto reader = testing::ForkedProcess::start(
      [path](const std::string&) {
        const auto history = VeskStore::openReadOnly(path.string());
        return std::to_string(history->dictationCount()) + " " + history->recentDictations(1).front().rawText;
      },
      testing::kNobody);
  if (!reader) GTEST_SKIP() << reader.error();
  EXPECT_EQ(reader->ask("read"), "1 kept");
}

TEST_F(VeskStoreTest, ProjectsAndSessionsRoundTrip) {
  const auto work = store->createProject("Work", std::string("day job"));
  const auto home = store->createProject("Home", std::nullopt);
  const auto dictation = store->recordDictation("first line\nsecond", std::nullopt, std::nullopt,
                                                "2026-02-01T09:00:00Z", "2026-02-01T09:00:01Z", 1000);
  const auto meeting =
      store->recordMeeting(std::nullopt, "2026-02-01T10:00:00Z", "2026-02-01T11:00:00Z", std::nullopt, {});
  store->assignSession(dictation, work);

  EXPECT_EQ(store->listProjects(),
            (std::vector<ProjectRecord>{{home, "Home", std::nullopt, 0}, {work, "Work", "day job", 1}}));
  EXPECT_EQ(store->listSessions(std::nullopt, std::nullopt, 10, 0),
            (std::vector<SessionSummary>{
                {meeting, "meeting", std::nullopt, "2026-02-01T10:00:00Z", std::nullopt, 0, 0, ""},
                {dictation, "dictation", "first line", "2026-02-01T09:00:00Z", work, 1, 0, "first line\nsecond"}}));
  EXPECT_EQ(store->listSessions(std::string("dictation"), work, 10, 0).size(), 1u);
  EXPECT_TRUE(store->listSessions(std::nullopt, work, 10, 1).empty());

  store->assignSession(dictation, std::nullopt);
  EXPECT_TRUE(store->listSessions(std::nullopt, work, 10, 0).empty());
  store->deleteProject(home);
  EXPECT_EQ(store->listProjects().size(), 1u);
}

TEST_F(VeskStoreTest, MeetingsRoundTripAndAreFoundByKeyword) {
  const auto meeting = store->recordMeeting(
      std::string("Standup"), "2026-03-01T09:00:00Z", "2026-03-01T09:15:00Z", std::string("/tmp/standup.wav"),
      {{"Ann", 0, 4000, "the zeppelin budget is approved", 0.75}, {"Bo", 65000, 70000, "great news", std::nullopt}});
  EXPECT_EQ(store->recentMeetings(5), (std::vector<MeetingRecord>{{meeting, "Standup", "2026-03-01T09:00:00Z",
                                                                   "2026-03-01T09:15:00Z", "/tmp/standup.wav", 2, 2}}));
  const std::string transcript = "[00:00] Ann: the zeppelin budget is approved\n[01:05] Bo: great news";
  EXPECT_EQ(store->sessionTranscript(meeting), transcript);
  EXPECT_EQ(store->meetingTranscript(meeting), transcript);
  EXPECT_EQ(store->sessionTranscript(meeting + 100), "");

  // Chunking happens before the embedding model is needed; its absence fails
  // the call but leaves the chunks for keyword search.
  EXPECT_THROW(store->indexPending(models()), VeskError);
  const auto hits = store->search("zeppelin", std::nullopt, std::nullopt, 5, models());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].sessionId, meeting);
  EXPECT_EQ(hits[0].kind, "meeting");
  EXPECT_EQ(hits[0].title, "Standup");
  EXPECT_EQ(hits[0].startedAt, "2026-03-01T09:00:00Z");
  EXPECT_NE(hits[0].snippet.find("zeppelin"), std::string::npos);
  EXPECT_GT(hits[0].score, 0.0);
  EXPECT_EQ(hits[0].tStartMs, 0);
  EXPECT_EQ(hits[0].speaker, "Ann");
  EXPECT_TRUE(store->search("zeppelin", std::nullopt, std::string("dictation"), 5, models()).empty());
}

TEST_F(VeskStoreTest, EachObjectOwnsItsOwnReference) {
  auto second = std::make_unique<VeskStore>(VeskStore::UnsafeFromHandle{}, store->uniffiCloneHandle());
  EXPECT_EQ(second->handle(), store->handle());
  store.reset();
  EXPECT_EQ(second->dictationCount(), 0);
  second.reset();

  // An object without a handle releases nothing.
  VeskStore empty{VeskStore::NoHandle{}};
  EXPECT_EQ(empty.handle(), 0u);
}

TEST_F(VeskStoreTest, ConcurrentCallsShareOneStore) {
  // Clones, calls and releases from several threads at once: the reference
  // counts balance and every call lands.
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        VeskStore own(VeskStore::UnsafeFromHandle{}, store->uniffiCloneHandle());
        own.recordDictation("thread " + std::to_string(t), std::nullopt, std::nullopt, "2026-04-01T00:00:00Z",
                            "2026-04-01T00:00:01Z", 1000);
        own.dictationCount();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store->dictationCount(), 120);
}

}  // namespace
}  // namespace vesk
