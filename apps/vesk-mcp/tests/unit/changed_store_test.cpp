// The tools while other programs change the store's files under them: a backup copied over
// the store again and again while Vesk rests and readers read, the file given alone without
// its folder, and the store replaced while a client reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/vesk-mcp/src/server/vesk_service.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"
#include "vesk-core/tests/dictating_process.hpp"
#include "vesk-core/tests/store_fixture.hpp"
#include "vesk-core/tests/store_writer.hpp"

namespace vesk_mcp::server {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vesk_core::testing::exit_status_of;
using vesk_core::testing::RawDb;

// The text of a tool's answer, or "error: {message}" for a protocol error.
std::string answer_of(VeskService& service, std::string_view tool, const Json& arguments = Json::object()) {
  const ToolOutcome outcome = service.call_tool(tool, arguments);
  if (!outcome) return "error: " + outcome.error().message;
  return (*outcome)["content"][0]["text"].get<std::string>();
}

// A vesk-mcp reader of its own (forked): lists the sessions again and again until `stop`
// exists, and writes every answer that is neither a listing (empty before Vesk stores
// anything) nor the plain word that the file is being written where it cannot follow into
// `bad`, one a line.
pid_t start_listing(const fs::path& path, const fs::path& bad, const fs::path& stop) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  VeskService service(path, path.parent_path() / "no-models");
  std::ofstream said(bad);
  while (!fs::exists(stop)) {
    const std::string answer = answer_of(service, "list_sessions", {{"limit", 200}});
    const bool listing =
        answer.find(" session(s) (offset 0):") != std::string::npos || answer.starts_with("No sessions match");
    if (!listing && answer.find("is being written where this reader cannot follow") == std::string::npos)
      said << answer.substr(0, 300) << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  said.close();
  ::_exit(0);
}

// A backup of nine dictations copied over the store in place (cp, the way most users
// restore one), ten times, each a second after Vesk last stored (it has moved its log into
// the file by then) and four vesk-mcp readers list the sessions meanwhile: at the store's
// path, and at a link to it kept on another disk. Nobody dies of a signal, no reader is told
// the healthy file is damaged, and at the end the store holds the backup's dictations and
// those Vesk stored after the last copy, whole. Vesk and the readers died of SIGBUS (the
// file's first page read through SQLite's memory map while cp had cut it short), and behind a
// link every later dictation failed as "malformed". A copy that lands while Vesk's log still
// holds what it stored is read through that log by every program that uses SQLite, and is
// not followed: nothing tells it from another program's checkpoint.
TEST(ACopyOverTheStore, WhileVeskRestsAndVeskMcpReadsKillsNoneAndIsReadAsTheCopy) {
  for (const bool through_a_link : {false, true}) {
    SCOPED_TRACE(through_a_link ? "a link to the store" : "the store's path");
    vesk::testing::TempDir dir;
    fs::create_directories(dir / "Vesk");
    fs::create_directories(dir / "backup");
    const auto path = dir / "Vesk" / "vesk.sqlite";
    fs::path file = path;
    if (through_a_link) {
      fs::create_directories(dir / "disk");
      file = dir / "disk" / "vesk.sqlite";
      fs::create_symlink("../disk/vesk.sqlite", path);
    }
    const auto backup = dir / "backup" / "vesk.sqlite";
    // A copy of a store Vesk closed, as a user keeps one.
    vesk_core::testing::write_vacuumed_store(backup, 9);
    ASSERT_TRUE(vesk_core::ffi::VeskStore::open(path.string()).has_value());
    auto vesk = vesk_core::testing::store_writer(path, false);
    std::vector<pid_t> readers;
    for (int reader = 0; reader < 4; ++reader)
      readers.push_back(start_listing(path, dir / ("bad-" + std::to_string(reader)), dir / "stop"));
    ASSERT_EQ(vesk.ask("open"), "ok");
    for (int copy = 0; copy < 10; ++copy) {
      ASSERT_EQ(vesk.ask("record 3"), "ok");
      ASSERT_EQ(vesk.ask("rest"), "ok");
      ASSERT_EQ(vesk::testing::runProgram({"cp", backup.string(), path.string()}), 0);
    }
    ASSERT_EQ(vesk.ask("record 2"), "ok");
    ASSERT_EQ(vesk.ask("notices"), "");
    ASSERT_EQ(vesk.ask("close"), "ok");
    std::ofstream(dir / "stop") << "";
    for (size_t reader = 0; reader < readers.size(); ++reader) {
      EXPECT_EQ(exit_status_of(readers[reader]), 0) << "reader " << reader;
      std::ifstream bad(dir / ("bad-" + std::to_string(reader)));
      for (std::string line; std::getline(bad, line);) ADD_FAILURE() << "reader " << reader << " was told: " << line;
    }

    std::vector<std::string> expected = {"dictation 31 about zebras", "dictation 32 about zebras"};
    for (int i = 0; i < 9; ++i) expected.push_back("restored " + std::to_string(i));
    std::ranges::sort(expected);
    auto store = vesk_core::ffi::VeskStore::open(path.string());
    ASSERT_TRUE(store.has_value()) << store.error().message;
    std::vector<std::string> found;
    const auto dictations = (*store)->recent_dictations(100000);
    ASSERT_TRUE(dictations.has_value()) << dictations.error().message;
    for (const auto& dictation : *dictations) found.push_back(dictation.raw_text);
    store->reset();
    std::ranges::sort(found);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
    // Behind a link, the log and its index lie beside the file it names.
    if (through_a_link) {
      std::vector<std::string> beside_the_link;
      for (const auto& entry : fs::directory_iterator(dir / "Vesk")) beside_the_link.push_back(entry.path().filename());
      EXPECT_THAT(beside_the_link, ::testing::ElementsAre("vesk.sqlite"));
      EXPECT_FALSE(fs::exists(file.string() + "-wal-owner"));
    }
  }
}

// vesk-mcp given the database file alone, mounted read-only by itself into a sandbox, without
// its folder: the write-ahead log Vesk keeps beside the file cannot be seen from there, so
// what is newer than Vesk's last move of that log into the file is missing, and every answer
// says so. It stayed at what was in the file, and said nothing.
TEST(VeskServiceStore, SaysWhatItCannotSeeOfTheFileGivenWithoutItsFolder) {
  vesk::testing::TempDir dir;
  const fs::path db = dir / "Vesk" / "vesk.sqlite";
  fs::create_directories(db.parent_path());
  fs::create_directories(dir / "view");
  {
    auto store = vesk_core::ffi::VeskStore::open(db.string());
    ASSERT_TRUE(store.has_value()) << store.error().message;
    ASSERT_EQ(vesk_core::testing::record_dictation(**store, "dictation 0 about zebras"), "ok");
  }
  std::ofstream(dir / "view" / "vesk.sqlite") << "";
  auto vesk = vesk_core::testing::store_writer(db);
  std::optional<vesk::testing::TestMount> folder, file;
  try {
    folder.emplace(vesk::testing::TestMount::readOnly(dir / "view"));
    file.emplace(vesk::testing::TestMount::readOnlyView(db, dir / "view" / "vesk.sqlite"));
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the file cannot be mounted by itself here: " << e.what();
  }
  VeskService service(dir / "view" / "vesk.sqlite", dir / "models");
  const std::string unseen = "the write-ahead log Vesk writes beside it";
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"open", "1 session(s)"}, {"record 3", "1 session(s)"}, {"checkpoint", "4 session(s)"}};
  for (const auto& [request, listed] : steps) {
    ASSERT_EQ(vesk.ask(request), "ok") << request;
    const std::string listing = answer_of(service, "list_sessions");
    EXPECT_THAT(listing, StartsWith(listed)) << "after " << request;
    EXPECT_THAT(listing, HasSubstr(unseen)) << "after " << request;
    EXPECT_THAT(answer_of(service, "search_knowledge", {{"query", "zebras"}}), HasSubstr(unseen));
  }
}

// The session ids a tool's answer names, in order.
std::vector<int> session_ids_in(const std::string& answer) {
  std::vector<int> ids;
  static const std::string kId = "session_id ";
  for (size_t at = answer.find(kId); at != std::string::npos; at = answer.find(kId, at + kId.size())) {
    const char* digits = answer.c_str() + at + kId.size();
    if (std::isdigit(static_cast<unsigned char>(*digits))) ids.push_back(std::atoi(digits));
  }
  return ids;
}

// The store replaced by a copy moved into its place (a backup kept by cp of the file, which
// holds what Vesk had moved into it then) while Vesk has it open, a second after it last
// stored, and a client reads it, keyword
// and vector search both: every tool answers for the same file, right after the replacement
// and once Vesk has written again, as a fresh client does.
TEST(VeskServiceStore, ToolsAgreeOnTheFileThatReplacedTheStore) {
  vesk::testing::TempDir dir;
  const fs::path db = dir / "Vesk" / "vesk.sqlite";
  fs::create_directories(db.parent_path());
  fs::create_directories(dir / "models" / embedding_model_folder());
  auto vesk = vesk_core::testing::store_writer(db);
  const auto log = std::make_shared<vesk_core::testing::FakeModelLog>();
  VeskService service(db, dir / "models", vesk_core::testing::fake_factory(log));
  ASSERT_EQ(vesk.ask("open"), "ok");
  ASSERT_EQ(vesk.ask("record 1"), "ok");
  ASSERT_EQ(vesk.ask("checkpoint"), "ok");
  ASSERT_EQ(vesk::testing::runProgram({"cp", db.string(), (dir / "backup.sqlite").string()}), 0);
  ASSERT_EQ(vesk.ask("record 2"), "ok");
  ASSERT_EQ(vesk.ask("rest"), "ok");
  const auto agree = [&](const std::string& when, size_t sessions) {
    for (VeskService* reader : {&service}) {
      const auto listed = session_ids_in(answer_of(*reader, "list_sessions", {{"limit", 100}}));
      auto found = session_ids_in(answer_of(*reader, "search_knowledge", {{"query", "zebras"}, {"limit", 25}}));
      std::ranges::sort(found);
      auto listed_sorted = listed;
      std::ranges::sort(listed_sorted);
      EXPECT_EQ(listed.size(), sessions) << when;
      EXPECT_EQ(found, listed_sorted) << when << ": what search finds is what is listed";
      for (const int id : listed) {
        EXPECT_THAT(answer_of(*reader, "get_transcript", {{"session_id", id}}), HasSubstr("about zebras"))
            << when << ", session " << id;
      }
    }
    VeskService fresh(db, dir / "models", vesk_core::testing::fake_factory(log));
    EXPECT_EQ(session_ids_in(answer_of(fresh, "list_sessions", {{"limit", 100}})),
              session_ids_in(answer_of(service, "list_sessions", {{"limit", 100}})))
        << when << ": a fresh client";
  };
  agree("before", 3);
  ASSERT_EQ(vesk::testing::runProgram({"mv", (dir / "backup.sqlite").string(), db.string()}), 0);
  agree("right after the replacement", 1);
  ASSERT_EQ(vesk.ask("record 1"), "ok");
  agree("once Vesk wrote again", 2);
}

}  // namespace
}  // namespace vesk_mcp::server
