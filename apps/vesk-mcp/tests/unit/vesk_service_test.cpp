// The server object and its tools on a real knowledge database written by the store.
#include "apps/vesk-mcp/src/server/vesk_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "apps/vesk-mcp/tests/support/fixture_db.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"
#include "vesk-core/tests/store_writer.hpp"

namespace vesk_mcp::server {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Unwraps a tool's answer and checks its isError flag. A refusal by the tool itself is still a
// value, with isError true; the error side of ToolOutcome holds a code and a message instead, and
// finding it here fails the test and gives "". Tests that expect that side must therefore look at
// the outcome directly.
std::string text_of(const ToolOutcome& outcome, bool is_error = false) {
  EXPECT_TRUE(outcome) << outcome.error().message;
  if (!outcome) return "";
  EXPECT_EQ((*outcome)["isError"], is_error) << outcome->dump();
  // Only the first content item is read, so the answer's whole text is expected there.
  return (*outcome)["content"][0]["text"].get<std::string>();
}

// Records from which directory the store asked for the embedding model; a model only loads
// from a real directory, as with the real runtime.
struct ModelRequests {
  // Kept in the order of the calls, repeats included, because tests compare the whole list.
  std::vector<std::string> dirs;
};

// Each call notes the directory and then fails, which leaves the store with keyword search. The
// lambda holds the shared pointer by value, so the record lives as long as any copy of the
// factory. Nothing here locks the list: a test whose factory is called from two threads has to add
// a mutex.
vesk_core::knowledge::EmbeddingModelFactory recording_factory(std::shared_ptr<ModelRequests> requests) {
  return
      [requests](
          const std::string& dir) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
        requests->dirs.push_back(dir);
        return std::unexpected(std::string("no model in " + dir));
      };
}

class VeskServiceTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so service_ is constructed before the database file exists.
  // That works because the service opens the store only when it is first needed.
  void SetUp() override { ids_ = testing::write_fixture_db(db_path_); }

  // Declared first because db_path_ and service_ are built from it. Members are destroyed in
  // reverse, so the service is gone before the folder.
  vesk::testing::TempDir dir_;
  fs::path db_path_ = dir_ / "vesk.sqlite";
  testing::FixtureIds ids_;
  VeskService service_{db_path_, dir_ / "models"};
};

TEST_F(VeskServiceTest, ListsProjects) {
  // The project ids come from the fixture and the rest is fixed text. A project without sessions
  // is still listed, with a count of 0.
  EXPECT_EQ(text_of(service_.list_projects()), "2 project(s):\n- Alpha — Roadmap work (1 session(s), project id " +
                                                   std::to_string(ids_.alpha) + ")\n- beta (0 session(s), project id " +
                                                   std::to_string(ids_.beta) + ")\n");
}

TEST_F(VeskServiceTest, ListsSessionsNewestFirst) {
  // The empty braces leave each filter unset. Session 3 has neither title nor segments and still
  // gets its two lines, with an empty preview; the dictation's line leaves out the speaker count.
  EXPECT_EQ(text_of(service_.list_sessions({})),
            "3 session(s) (offset 0):\n"
            "- session_id 3 · meeting · 2026-03-04T15:00:00Z · (untitled)\n"
            "  0 segment(s), 0 speaker(s) — \"\"\n"
            "- session_id 2 · dictation · 2026-03-03T09:00:00Z · Remember to email the budget spreadsheet to finance.\n"
            "  1 segment(s) — \"Remember to email the budget spreadsheet to finance.\"\n"
            "- session_id 1 · meeting · 2026-03-02T10:00:00Z · Planning sync\n"
            "  3 segment(s), 2 speaker(s) — \"Welcome everyone to the planning sync. The budget review moves to "
            "Thursday. Let us wrap up the roadmap.\"\n"
            "\nUse get_transcript with a session_id to read one in full.");
}

TEST_F(VeskServiceTest, SessionFiltersAndPaging) {
  struct Case {
    // The braces in the rows fill kind, project, limit and offset, in that order.
    ListSessionsParams params;
    std::string starts_with;
    bool is_error = false;
  };
  // A limit of 0 is raised to 1, so only the newest session is listed. Kind and project match
  // whatever their case or surrounding blanks, but the refusal quotes the project as given,
  // trailing blank included. The row with both a bad kind and an unknown project shows that the
  // kind is checked first. An offset past the end and a filter without matches have different
  // answers, and neither is an error.
  for (const Case& c : std::vector<Case>{
           {{" Meeting ", {}, {}, {}}, "2 session(s) (offset 0):\n- session_id 3"},
           {{{}, "  alpha ", {}, {}}, "1 session(s) (offset 0):\n- session_id 1 "},
           {{{}, {}, 0, {}}, "1 session(s) (offset 0):\n- session_id 3 "},
           {{{}, {}, 1000, 2}, "1 session(s) (offset 2):\n- session_id 1 "},
           {{{}, {}, {}, 40}, "No sessions at offset 40 — the list is exhausted."},
           {{"dictation", "Alpha", {}, {}},
            "No sessions match — the Vesk database has nothing stored for this filter yet."},
           {{"Meetings", "nobody", {}, {}},
            "invalid kind \"meetings\" — use \"meeting\" or \"dictation\" (or omit the filter)",
            true},
           {{{}, "gamma ", {}, {}}, "no project named \"gamma \" — available projects: Alpha, beta", true},
       }) {
    EXPECT_THAT(text_of(service_.list_sessions(c.params), c.is_error), StartsWith(c.starts_with)) << c.starts_with;
  }
}

TEST_F(VeskServiceTest, ReadsTranscripts) {
  // Minutes run past 59 instead of turning into hours: [121:05] is 2 hours, 1 minute and 5 seconds
  // into the session.
  EXPECT_EQ(text_of(service_.get_transcript({ids_.planning, {}})),
            "[00:00] Speaker 1: Welcome everyone to the planning sync.\n"
            "[01:05] Speaker 2: The budget review moves to Thursday.\n"
            "[121:05] Speaker 1: Let us wrap up the roadmap.");
  // A negative id is a valid integer for the arguments, so it is looked up and refused as not
  // found, in a tool result rather than a protocol error.
  EXPECT_EQ(
      text_of(service_.get_transcript({-5, {}}), true),
      "no transcript for session_id -5 — the id may not exist (find valid ids via list_sessions, recent_meetings, "
      "or search_knowledge)");
  // A session that exists but has no segments gets the same refusal as an unknown id.
  EXPECT_THAT(text_of(service_.get_transcript({ids_.silent, {}}), true),
              StartsWith("no transcript for session_id 3 — "));
}

TEST_F(VeskServiceTest, CutsLongTranscriptsInTheMiddleByCharacters) {
  // "[00:00] " and 992 two-byte letters and one final "z": 1001 characters, 1993 bytes.
  {
    // The fixture fills ids 1 to 3, so this dictation becomes session 4, the id used below. The
    // block drops this store before the service reads the file.
    auto store = *VeskStore::open(db_path_.string());
    std::string text;
    for (int i = 0; i < 992; ++i) text += "é";
    ASSERT_TRUE(store->record_dictation(text + "z", {}, {}, "2026-03-05T08:00:00Z", "2026-03-05T08:01:00Z", 60000));
  }
  // The 1000 characters kept are split 600 to 400. The head is the 8 of "[00:00] " and 592
  // letters; the tail is 399 letters and the "z". That uses 991 of the 992 letters, so one is
  // omitted. The marker comes on top of the limit.
  const std::string cut = text_of(service_.get_transcript({4, 1000}));
  std::string head = "[00:00] ", tail;
  for (int i = 0; i < 592; ++i) head += "é";
  for (int i = 0; i < 399; ++i) tail += "é";
  EXPECT_EQ(cut, head +
                     "\n\n[… 1 characters omitted from the middle of this transcript — call get_transcript again with "
                     "a larger max_chars for the full text …]\n\n" +
                     tail + "z");
  // A limit equal to the length returns the text uncut: 8 + 2 * 992 + 1 = 1993 bytes. Counting
  // bytes against the limit would have cut it.
  EXPECT_EQ(text_of(service_.get_transcript({4, 1001})).size(), 1993u);
  // A limit of 5 is raised to 200, which leaves out 1001 - 200 = 801 characters.
  EXPECT_THAT(text_of(service_.get_transcript({4, 5})), HasSubstr("[… 801 characters omitted"));
}

TEST_F(VeskServiceTest, ListsRecentMeetings) {
  // The fixture's dictation, session 2, is left out, and a meeting without title or segments is
  // still listed.
  EXPECT_EQ(text_of(service_.recent_meetings({})),
            "2 meeting(s), newest first:\n"
            "- session_id 3 · (untitled) · started 2026-03-04T15:00:00Z, ended 2026-03-04T15:10:00Z · 0 segment(s), 0 "
            "speaker(s)\n"
            "- session_id 1 · Planning sync · started 2026-03-02T10:00:00Z, ended 2026-03-02T10:30:00Z · 3 "
            "segment(s), 2 speaker(s)\n"
            "\nUse get_transcript with a session_id to read one in full.");
  // As with list_sessions, a limit of 0 is raised to 1.
  EXPECT_THAT(text_of(service_.recent_meetings({0})), StartsWith("1 meeting(s), newest first:\n- session_id 3 "));
}

TEST_F(VeskServiceTest, SearchesByKeyword) {
  const std::string found = text_of(service_.search_knowledge({"  budget ", {}, {}, {}}));
  // Both hits are looked for anywhere in the answer, so the test does not depend on which of them
  // ranks first.
  EXPECT_THAT(found,
              HasSubstr("Planning sync (meeting, 2026-03-02T10:00:00Z) — session_id 1\n    [01:05] Speaker 2: "));
  EXPECT_THAT(found, HasSubstr("finance. (dictation, 2026-03-03T09:00:00Z) — session_id 2\n    [00:00] Remember"));
  EXPECT_THAT(found, StartsWith("[1] "));
  EXPECT_THAT(found, HasSubstr("\n[2] "));
  // Without a model the answer says that it matched keywords only, and why.
  const std::string keywordsOnly =
      "\n\nNote: this search matched keywords only (embedding model not found under " + (dir_ / "models").string() +
      "), so it finds the passages that hold the query's words, not those that only mean the same: search for "
      "words the notes would contain (a name, a topic, a phrase).";
  EXPECT_THAT(found, ::testing::EndsWith("\n\nUse get_transcript with a session_id for the full speaker-attributed "
                                         "transcript." +
                                         keywordsOnly));

  // The fields here are query, project, kind and limit; ListSessionsParams has the kind before the
  // project. Swapped texts would compile, since both are optional strings.
  EXPECT_THAT(text_of(service_.search_knowledge({"budget", "ALPHA", "meeting", 100})),
              StartsWith("[1] Planning sync (meeting"));
  // The answer quotes the trimmed query, and the keyword note follows even when nothing is found.
  EXPECT_EQ(
      text_of(service_.search_knowledge({"  zebra ", {}, {}, {}})),
      "No results for \"zebra\". Try broader terms, or browse with list_sessions / recent_meetings." + keywordsOnly);
  EXPECT_EQ(text_of(service_.search_knowledge({" \t ", {}, {}, {}}), true), "query must not be empty");
  // With both a blank query and a bad kind, the kind is refused first.
  EXPECT_THAT(text_of(service_.search_knowledge({" ", {}, "notes", {}}), true), StartsWith("invalid kind \"notes\""));
}

// A query's cost grows with its words (each one a walk of the full-text index), so one
// beyond the bounds is refused before it reaches the store, naming the bounds.
TEST_F(VeskServiceTest, RefusesQueriesBeyondTheBoundsAndNulCharacters) {
  const std::string bounds = " — search_knowledge takes at most 32 words and 512 bytes; keep the words that matter";
  std::string words32, dotted;
  // 32 words of 7 bytes make 224 bytes, so only the word bound is in play.
  for (int i = 0; i < 32; ++i) words32 += "budget ";
  for (int i = 0; i < 17; ++i) dotted += "x.y ";  // 17 terms, 34 words as the index cuts them
  struct Case {
    std::string query;
    std::string refusal;  // empty: searched
  };
  // The first two rows sit on either side of the word bound. The runs of "a" are a single word, so
  // only the byte bound can refuse them, at 513 for the first value past it. The last row gives
  // its length, 5 + 1 + 6 = 12, because a string built from the literal alone would end at the
  // NUL.
  for (const Case& c : std::vector<Case>{
           {words32, ""},
           {words32 + "roadmap", "query too long: 33 words" + bounds},
           {dotted, "query too long: 34 words" + bounds},
           {std::string(513, 'a'), "query too long: 513 bytes" + bounds},
           {std::string(1 << 20, 'a'), "query too long: 1048576 bytes" + bounds},
           {std::string("zebra\0budget", 12), "query must not contain a NUL character"},
       }) {
    const ToolOutcome outcome = service_.search_knowledge({c.query, {}, {}, {}});
    if (c.refusal.empty()) {
      EXPECT_THAT(text_of(outcome), StartsWith("[1] ")) << c.query;
    } else {
      EXPECT_EQ(text_of(outcome, true), c.refusal);
    }
  }
}

// Without projects or meetings the answers say what the database does hold: nothing
// at all, or sessions (only dictations, for meetings).
TEST(VeskServiceEmpty, SaysWhatTheDatabaseHolds) {
  vesk::testing::TempDir dir;
  // Opening the store leaves a database with nothing in it, which is a different case from a
  // missing file. The test keeps this store to write through while the service reads the same
  // file.
  auto store = VeskStore::open((dir / "vesk.sqlite").string()).value();
  VeskService service(dir / "vesk.sqlite", dir / "models");
  EXPECT_EQ(text_of(service.list_projects()), "No projects yet — nothing is stored in the Vesk database yet.");
  EXPECT_EQ(text_of(service.recent_meetings({})),
            "No meetings recorded yet — nothing is stored in the Vesk database yet.");
  // The service has already answered from the empty database, so the new answers below show that
  // it looks again on each call.
  store->record_dictation("a note", {}, {}, "2026-03-05T08:00:00Z", "2026-03-05T08:01:00Z", 60000).value();
  EXPECT_EQ(text_of(service.list_projects()),
            "No projects yet — sessions exist unassigned; use list_sessions or search_knowledge without a project "
            "filter.");
  EXPECT_EQ(text_of(service.recent_meetings({})),
            "No meetings recorded yet — Vesk has only dictations so far (see list_sessions).");
}

TEST(VeskServiceModel, SearchRunsKeywordOnlyWithoutTheCachedModel) {
  vesk::testing::TempDir dir;
  testing::write_fixture_db(dir / "vesk.sqlite");
  auto requests = std::make_shared<ModelRequests>();
  VeskService without(dir / "vesk.sqlite", dir / "models", recording_factory(requests));
  EXPECT_FALSE(without.hybrid());
  EXPECT_THAT(text_of(without.search_knowledge({"budget", {}, {}, {}})), StartsWith("[1] "));
  // The store still asks the factory once, but for the disabled directory instead of the cache
  // folder, so no model can load from there.
  EXPECT_EQ(requests->dirs, std::vector<std::string>{std::string(kDisabledModelDir)});

  // A file where the folder belongs counts as missing; a symbolic link to a folder counts.
  fs::create_directories(dir / "models");
  // Opening the stream is enough to create the file, which then has the name the model's folder
  // should have.
  std::ofstream(dir / "models" / embedding_model_folder()) << "";
  EXPECT_FALSE(VeskService(dir / "vesk.sqlite", dir / "models").hybrid());
  fs::create_directories(dir / "real" / embedding_model_folder());
  fs::create_directory_symlink(dir / "real", dir / "linked");
  // The link stands for the cache folder, and the model's folder is found through it. model_dir()
  // keeps the path as given, without resolving the link.
  VeskService with(dir / "vesk.sqlite", dir / "linked", recording_factory(requests));
  EXPECT_TRUE(with.hybrid());
  EXPECT_EQ(with.model_dir(), (dir / "linked").string());
}

// How loading the model went is told once it has loaded, and the first time it fails (a
// later search tries a failed load again); without the model's folder nothing loads and
// nothing is told. A cache folder alone was once announced as hybrid search.
TEST(VeskServiceModel, TellsHowLoadingTheModelWent) {
  vesk::testing::TempDir dir;
  testing::write_fixture_db(dir / "vesk.sqlite");
  std::vector<std::string> told;
  // Writes to a local list by reference, so the list has to be declared before the services that
  // call this.
  const auto tell = [&](const std::expected<void, std::string>& loaded) {
    told.push_back(loaded ? "loaded" : loaded.error());
  };
  int loads = 0;
  const auto constant = testing::constant_model_factory();
  // Fails twice and succeeds from the third call on. It counts calls whatever the directory.
  const vesk_core::knowledge::EmbeddingModelFactory loads_the_third_time = [&](const std::string& cache_dir)
      -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
    if (++loads < 3) return std::unexpected("not complete");
    return constant(cache_dir);
  };

  VeskService without(dir / "vesk.sqlite", dir / "models", loads_the_third_time, tell);
  EXPECT_THAT(text_of(without.search_knowledge({"budget", {}, {}, {}})), StartsWith("[1] "));
  EXPECT_TRUE(told.empty());

  // The search without the model's folder may have called the factory as well, so the count starts
  // again for the service under test.
  loads = 0;
  fs::create_directories(dir / "models" / embedding_model_folder());
  VeskService with(dir / "vesk.sqlite", dir / "models", loads_the_third_time, tell);
  // The first search fails to load and is told, the second fails and is not told, the third loads
  // and is told, and the fourth uses the model already loaded. Hence three loads but only two
  // messages from four searches, each of which still finds its passage.
  for (int search = 0; search < 4; ++search) {
    EXPECT_THAT(text_of(with.search_knowledge({"budget", {}, {}, {}})), StartsWith("[1] "));
  }
  EXPECT_EQ(loads, 3);
  EXPECT_EQ(told, (std::vector<std::string>{"not complete", "loaded"}));
}

TEST(VeskServiceStore, OpensLazilyOnceTheDatabaseAppears) {
  vesk::testing::TempDir dir;
  // The parent folder is missing as well, as before the app's first run.
  const fs::path db = dir / "Vesk" / "vesk.sqlite";
  VeskService service(db, dir / "models");
  const ToolOutcome missing = service.list_projects();
  ASSERT_FALSE(missing);
  // -32603 is JSON-RPC's internal error. A missing database is reported on the error side of the
  // outcome, not as a tool result with isError.
  EXPECT_EQ(missing.error().code, -32603);
  EXPECT_EQ(missing.error().message,
            "Vesk doesn't appear to be set up — is the app installed and has it run once? (expected database at " +
                db.string() + ")");

  // The same service object is used from here on, so the earlier failure must not have been
  // remembered.
  fs::create_directories(db.parent_path());
  testing::write_fixture_db(db);
  std::vector<std::future<std::shared_ptr<VeskStore>>> calls;
  // Four threads ask for the store at once, before it has been opened. All must get the same
  // object, which shows that the first opening is shared.
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { return *service.store(); }));
  // A future gives its result only once, so the first pointer is kept for the comparisons.
  const auto first = calls[0].get();
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
  EXPECT_THAT(text_of(service.list_projects()), StartsWith("2 project(s):"));
}

// Preparation opens the store and asks for the model on its own thread, before any tool
// call; tool calls meanwhile answer as ever; it stops when asked. Without a database it
// does nothing, and the tools still say the database is missing.
TEST(VeskServiceStore, PreparesTheFirstSearchInTheBackground) {
  vesk::testing::TempDir dir;
  testing::write_fixture_db(dir / "vesk.sqlite");
  fs::create_directories(dir / "models" / embedding_model_folder());
  auto requests = std::make_shared<ModelRequests>();
  std::mutex requests_mutex;
  // The preparation and the search call the factory from different threads, and the recording list
  // has no lock of its own.
  auto factory = [&, recording = recording_factory(requests)](const std::string& model_dir) {
    std::lock_guard lock(requests_mutex);
    return recording(model_dir);
  };
  VeskService service(dir / "vesk.sqlite", dir / "models", factory);
  service.prepare_in_background();
  EXPECT_THAT(text_of(service.search_knowledge({"budget", {}, {}, {}})), StartsWith("[1] "));
  // The preparation may reach the model only after the search has answered, so the test polls for
  // the second request. Running out of patience is not reported here; the comparison after the
  // loop then fails on the shorter list.
  for (const auto giveUp = std::chrono::steady_clock::now() + vesk::testing::patience;
       std::chrono::steady_clock::now() < giveUp;) {
    {
      // Held only for the look at the list. Sleeping with the lock held would keep the factory
      // waiting.
      std::lock_guard lock(requests_mutex);
      if (requests->dirs.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The list is read without the mutex below, so the preparation has to be stopped first.
  service.stop_preparing();
  // One request by the preparation, one by the search, both for the service's model folder.
  EXPECT_EQ(requests->dirs, std::vector<std::string>(2, (dir / "models").string()));

  VeskService missing(dir / "absent.sqlite", dir / "models");
  // With no database file there is nothing to prepare, and stopping must still return.
  missing.prepare_in_background();
  missing.stop_preparing();
  ASSERT_FALSE(missing.list_projects());
}

// An AI client in a sandbox that sees Vesk's folder read-only, started before Vesk: it lists
// what Vesk stores through its own path from then on, whether Vesk still runs (its log and
// index beside the file) or stored and quit between two calls, and never calls the healthy
// file damaged.
TEST(VeskServiceStore, ListsWhatVeskStoresInAFolderItSeesReadOnly) {
  vesk::testing::TempDir dir;
  const fs::path db = dir / "Vesk" / "vesk.sqlite";
  fs::create_directories(db.parent_path());
  fs::create_directories(dir / "view");
  testing::write_fixture_db(db);
  auto vesk = vesk_core::testing::store_writer(db);
  // Shows the same folder a second time under another path, without write access. The service is
  // given only that path, while the writer keeps using the real one.
  auto view = vesk::testing::TestMount::readOnlyView(db.parent_path(), dir / "view");
  VeskService service(dir / "view" / "vesk.sqlite", dir / "models");
  EXPECT_THAT(text_of(service.list_sessions({})), StartsWith("3 session(s)"));

  // The counts build on each other from the fixture's 3 sessions: 3 + 3 = 6 with the writer closed
  // again, 6 + 3 = 9 with it left open, and 9 + 1 = 10 after a checkpoint by that same open
  // writer.
  const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
      {{"open", "record 3", "close"}, "6 session(s)"},
      {{"open", "record 3"}, "9 session(s)"},
      {{"checkpoint", "record 1"}, "10 session(s)"},
  };
  for (const auto& [requests, listed] : steps) {
    // A failed request ends the test, since the counts of later steps would be wrong too.
    for (const auto& request : requests) ASSERT_EQ(vesk.ask(request), "ok") << request;
    const ToolOutcome outcome = service.list_sessions({});
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_THAT(text_of(outcome), StartsWith(listed)) << "after " << requests.back();
  }
}

TEST(VeskServiceStore, DirectoryInPlaceOfTheDatabaseCannotBeOpened) {
  vesk::testing::TempDir dir;
  // The path exists but is the folder itself, so the answer has to differ from the one for a
  // missing database.
  VeskService service(dir.path(), dir / "models");
  const ToolOutcome outcome = service.recent_meetings({});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, -32603);
  // The folder is what a user shares with a sandbox: the answer names the file to pass.
  EXPECT_EQ(outcome.error().message, "the Vesk database path " + dir.path().string() +
                                         " is a folder: pass the database file inside it instead (--db " +
                                         (dir / "vesk.sqlite").string() + ")");
}

TEST(VeskServiceRouting, ListsToolsByNameAndRoutesCalls) {
  vesk::testing::TempDir dir;
  testing::write_fixture_db(dir / "vesk.sqlite");
  VeskService service(dir / "vesk.sqlite", dir / "models");
  std::vector<std::string> names;
  for (const Json& tool : service.tool_list()) {
    names.push_back(tool["name"]);
    // Pins the number of members in each tool's entry, so adding or dropping one has to be done on
    // purpose.
    EXPECT_EQ(tool.size(), 3u) << tool.dump();
  }
  // The tools are expected in alphabetical order; the comparison covers order as well as names.
  EXPECT_EQ(names, (std::vector<std::string>{"get_transcript", "list_projects", "list_sessions", "recent_meetings",
                                             "search_knowledge"}));

  // Tool names must match exactly, unlike kinds and project names, which are trimmed and matched
  // in any case.
  for (const std::string name : {"List_projects", " list_projects", "list_projects "}) {
    const ToolOutcome outcome = service.call_tool(name, Json::object());
    ASSERT_FALSE(outcome);
    // -32602 is JSON-RPC's code for invalid parameters.
    EXPECT_EQ(outcome.error().code, -32602);
    EXPECT_EQ(outcome.error().message, "tool not found");
  }
  // A null in place of the arguments reads as an empty object, so the answer names the missing
  // member.
  EXPECT_EQ(text_of(service.call_tool("get_transcript", Json()), true),
            "session_id is missing: it must be a whole number: the id of a session, as search_knowledge, "
            "list_sessions and recent_meetings give them");
  EXPECT_EQ(text_of(service.call_tool("search_knowledge", Json::object()), true),
            "query is missing: it must be a text: what to look for");
  // A negative limit is refused while the arguments are read, whereas 0 passes and is raised to 1
  // by the tool.
  EXPECT_EQ(text_of(service.call_tool("list_sessions", Json{{"limit", -1}}), true),
            "limit must be a whole number: the most sessions to return, 1 to 200 (default 20), not -1");
  EXPECT_THAT(text_of(service.call_tool("list_sessions", Json{{"limit", "2"}})), StartsWith("2 session(s)"));
  // The null limit falls back to the default of 20, enough for all three sessions, and the unknown
  // member is ignored.
  EXPECT_THAT(text_of(service.call_tool("list_sessions", Json{{"limit", nullptr}, {"unknown", true}})),
              StartsWith("3 session(s)"));
  EXPECT_THAT(text_of(service.call_tool("list_projects", Json{{"anything", 1}})), StartsWith("2 project(s)"));
}

}  // namespace
}  // namespace vesk_mcp::server
