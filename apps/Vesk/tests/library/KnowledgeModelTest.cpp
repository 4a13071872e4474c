#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <nlohmann/json.hpp>

#include "apps/Vesk/library/AskEngine.hpp"
#include "apps/Vesk/library/KFormat.hpp"
#include "apps/Vesk/library/KnowledgeModel.hpp"
#include "apps/Vesk/library/RealKnowledgeService.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "apps/Vesk/tests/DamagedDatabase.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "apps/Vesk/tests/StoreLock.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"

using namespace std::chrono_literals;
using vesk::AskMessage;
using vesk::KnowledgeModel;
using vesk::KSearchHit;
using vesk::SidebarItem;

namespace {

// The real service, with its listings and searches recorded and its calls counted until
// they answer; searches, when asked, held back so that a test can answer them late.
class RecordingService final : public vesk::KnowledgeService {
 public:
  struct Search {
    std::string query;
    std::optional<std::int64_t> projectId;
    std::optional<std::string> kind;
    std::uint32_t limit;
  };
  struct Page {
    std::optional<std::string> kind;
    std::optional<std::int64_t> projectId;
    std::uint32_t offset;
  };

  explicit RecordingService(vesk::KnowledgeService& real) : real_(real) {}

  std::vector<Search> searches;
  std::vector<Page> pages;
  bool holdSearches = false;
  std::vector<std::function<void()>> held;
  int heldReturned = 0;  // held searches whose results reached the model
  // Calls whose answers have not reached the model (what they start meanwhile counted too).
  int unanswered = 0;

  void listProjects(vesk::KnowledgeCallback<std::vector<vesk::KProject>> done) override {
    real_.listProjects(counted(std::move(done)));
  }
  void createProject(const std::string& name, const std::optional<std::string>& description,
                     vesk::KnowledgeCallback<std::int64_t> done) override {
    real_.createProject(name, description, counted(std::move(done)));
  }
  void deleteProject(std::int64_t id, vesk::KnowledgeCallback<void> done) override {
    real_.deleteProject(id, counted(std::move(done)));
  }
  void assignSession(std::int64_t sessionId, std::optional<std::int64_t> projectId,
                     vesk::KnowledgeCallback<void> done) override {
    real_.assignSession(sessionId, projectId, counted(std::move(done)));
  }
  void listSessions(const std::optional<std::string>& kind, std::optional<std::int64_t> projectId, std::uint32_t limit,
                    std::uint32_t offset, vesk::KnowledgeCallback<std::vector<vesk::KSessionSummary>> done) override {
    pages.push_back({kind, projectId, offset});
    real_.listSessions(kind, projectId, limit, offset, counted(std::move(done)));
  }
  void transcript(std::int64_t sessionId, vesk::KnowledgeCallback<std::string> done) override {
    real_.transcript(sessionId, counted(std::move(done)));
  }
  void search(const std::string& query, std::optional<std::int64_t> projectId, const std::optional<std::string>& kind,
              std::uint32_t limit, vesk::KnowledgeCallback<std::vector<KSearchHit>> done) override {
    searches.push_back({query, projectId, kind, limit});
    if (!holdSearches) return real_.search(query, projectId, kind, limit, counted(std::move(done)));
    held.push_back([this, query, projectId, kind, limit, done = std::move(done)]() mutable {
      real_.search(query, projectId, kind, limit, [this, done = std::move(done)](auto result) {
        done(std::move(result));
        ++heldReturned;
      });
    });
  }
  void indexPending(vesk::KnowledgeCallback<std::uint32_t> done) override { real_.indexPending(std::move(done)); }

 private:
  template <class T>
  vesk::KnowledgeCallback<T> counted(vesk::KnowledgeCallback<T> done) {
    ++unanswered;
    return [this, done = std::move(done)](platform::system::AsyncResult<T> result) {
      done(std::move(result));
      --unanswered;
    };
  }

  vesk::KnowledgeService& real_;
};

class KnowledgeModelTest : public vesk::testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // No embedding model can be fetched here: search ranks by keywords alone.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    database = vesk::VeskStore::open((dir.path() / "vesk.sqlite").string());
  }

  std::int64_t addDictation(const std::string& text) {
    return database->recordDictation(text, std::nullopt, std::nullopt, "2026-01-01T10:00:00Z", "2026-01-01T10:00:03Z",
                                     3000);
  }
  std::int64_t addMeeting(const std::string& title, const std::string& text) {
    return database->recordMeeting(title, "2026-03-01T09:00:00Z", "2026-03-01T09:15:00Z", std::nullopt,
                                   {{"Ann", 0, 4000, text, std::nullopt}, {"Bo", 65000, 70000, "great news", 0.5}});
  }
  // Chunks the sessions for keyword search (the embedding step fails without a
  // model).
  void chunk() {
    bool done = false;
    real.indexPending([&](auto) { done = true; });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
  }
  // Lets searches on the workers come back.
  void settle() {
    loop.runUntil([] { return false; }, 100ms);
  }
  // Lets every call the model made come back, and what their answers asked for.
  void answered() {
    ASSERT_TRUE(loop.runUntil([&] { return service.unanswered == 0; }));
  }

  std::shared_ptr<vesk::VeskStoreProtocol> database;
  vesk::RealKnowledgeService real{loop, [this] { return database; }};
  RecordingService service{real};
  KnowledgeModel model{loop, service, prefs, secrets};
};

std::vector<std::int64_t> sessionIds(const KnowledgeModel& model) {
  std::vector<std::int64_t> ids;
  for (const auto& s : model.sessions()) ids.push_back(s.id);
  return ids;
}

}  // namespace

TEST_F(KnowledgeModelTest, TypingSearchesOnceAfterTheLastKeystroke) {
  addDictation("the zeppelin lands at noon");
  const auto meeting = addMeeting("Standup", "the zeppelin budget is approved");
  chunk();
  model.setSidebarSelection(SidebarItem::meetings());
  const std::string query = "zeppelin budget";
  for (std::size_t n = 1; n <= query.size(); ++n) {
    model.setSearchText(query.substr(0, n));
    EXPECT_TRUE(model.isSearching());
    loop.advance(100ms);
  }
  EXPECT_TRUE(service.searches.empty());
  loop.advance(200ms);
  ASSERT_EQ(service.searches.size(), 1u);
  EXPECT_EQ(service.searches[0].query, "zeppelin budget");
  EXPECT_EQ(service.searches[0].kind, "meeting");
  EXPECT_EQ(service.searches[0].projectId, std::nullopt);
  EXPECT_EQ(service.searches[0].limit, 50u);
  ASSERT_TRUE(loop.runUntil([&] { return !model.isSearching(); }));
  ASSERT_FALSE(model.searchHits().empty());
  EXPECT_EQ(model.searchHits()[0].sessionId, meeting);
  EXPECT_EQ(model.listError(), std::nullopt);

  // Clearing the field empties the hits at once and cancels a waiting search.
  model.setSearchText("zeppelin noon");
  model.setSearchText("  \n");
  EXPECT_TRUE(model.searchHits().empty());
  EXPECT_FALSE(model.isSearching());
  loop.advance(1s);
  EXPECT_EQ(service.searches.size(), 1u);
}

TEST_F(KnowledgeModelTest, ASearchThatReturnsAfterTheFieldChangedIsDropped) {
  addDictation("the zeppelin lands at noon");
  chunk();
  service.holdSearches = true;
  model.setSearchText("zeppelin");
  loop.advance(300ms);
  ASSERT_EQ(service.held.size(), 1u);
  model.setSearchText("");
  service.held[0]();
  ASSERT_TRUE(loop.runUntil([&] { return service.heldReturned == 1; }));
  EXPECT_TRUE(model.searchHits().empty());
  EXPECT_FALSE(model.isSearching());

  // A newer query's result lands; the older one coming back after it changes
  // nothing.
  model.setSearchText("zeppelin");
  loop.advance(300ms);
  model.setSearchText("nothing matches this");
  loop.advance(300ms);
  ASSERT_EQ(service.held.size(), 3u);
  service.held[2]();
  ASSERT_TRUE(loop.runUntil([&] { return !model.isSearching(); }));
  service.held[1]();
  ASSERT_TRUE(loop.runUntil([&] { return service.heldReturned == 3; }));
  EXPECT_TRUE(model.searchHits().empty());
  EXPECT_FALSE(model.isSearching());
}

TEST_F(KnowledgeModelTest, SessionsLoadInPagesOfFifty) {
  struct Case {
    int sessions;
    std::vector<bool> canLoadMoreAfterEachLoad;
  };
  model.reloadSessions();
  // Until the store answers, the list says it is loading, not that there is nothing.
  EXPECT_TRUE(model.showsSessionsLoading());
  EXPECT_FALSE(model.showsNoSessions());
  answered();
  EXPECT_FALSE(model.showsSessionsLoading());
  EXPECT_TRUE(model.showsNoSessions());  // a store that holds nothing yet: "Nothing Here Yet"
  for (const auto& c : {Case{120, {true, true, false}}, Case{100, {true, true, false}}}) {
    SCOPED_TRACE(c.sessions);
    database = vesk::VeskStore::open((dir.path() / ("pages" + std::to_string(c.sessions) + ".sqlite")).string());
    for (int i = 0; i < c.sessions; ++i) addDictation("dictation " + std::to_string(i));
    service.pages.clear();
    model.reloadSessions();
    for (std::size_t load = 0; load < c.canLoadMoreAfterEachLoad.size(); ++load) {
      if (load > 0) {
        model.loadMoreSessions();
        model.loadMoreSessions();  // the page being read comes first: asked again meanwhile, read once
      }
      answered();
      EXPECT_EQ(model.canLoadMore(), c.canLoadMoreAfterEachLoad[load]) << "load " << load;
    }
    EXPECT_EQ(model.sessions().size(), static_cast<std::size_t>(c.sessions));
    EXPECT_FALSE(model.showsNoSessions());
    ASSERT_EQ(service.pages.size(), 3u);
    EXPECT_EQ(service.pages[2].offset, 100u);
  }
}

TEST_F(KnowledgeModelTest, SidebarChoosesFiltersAndClearsTheSearchButKeepsTheSelection) {
  const auto dictation = addDictation("the zeppelin lands at noon");
  const auto meeting = addMeeting("Standup", "the zeppelin budget is approved");
  model.refreshAll();
  answered();
  model.setSelectedSessionId(dictation);
  answered();
  model.setSearchText("zeppelin");

  model.setSidebarSelection(SidebarItem::meetings());
  answered();
  EXPECT_EQ(model.searchText(), "");
  EXPECT_FALSE(model.isSearching());
  EXPECT_EQ(sessionIds(model), std::vector{meeting});
  EXPECT_EQ(service.pages.back().kind, "meeting");
  EXPECT_EQ(service.pages.back().projectId, std::nullopt);
  EXPECT_EQ(model.selectedSessionId(), dictation);
  EXPECT_TRUE(model.transcriptText());
  loop.advance(1s);
  EXPECT_TRUE(service.searches.empty());

  model.setSidebarSelection(SidebarItem::project(7));
  answered();
  EXPECT_EQ(service.pages.back().kind, std::nullopt);
  EXPECT_EQ(service.pages.back().projectId, 7);
  EXPECT_EQ(model.scopeDescription(), "this project");
  EXPECT_TRUE(model.sessions().empty());
}

TEST_F(KnowledgeModelTest, SelectionHeadersComeFromTheFirstSourceThatKnowsTheSession) {
  const auto listed = addMeeting("Standup", "the zeppelin budget is approved");
  model.refreshAll();
  answered();
  const auto unlisted = addDictation("a zeppelin dictation made after the list loaded");
  chunk();

  model.setSelectedSessionId(listed);
  EXPECT_EQ(model.selectedHeader(),
            (KnowledgeModel::SessionHeader{listed, "meeting", "Standup", "2026-03-01T09:00:00Z", std::nullopt}));
  EXPECT_TRUE(model.transcriptLoading());
  answered();
  EXPECT_FALSE(model.transcriptLoading());
  EXPECT_EQ(model.transcriptText(), "[00:00] Ann: the zeppelin budget is approved\n[01:05] Bo: great news");

  model.setSearchText("dictation");
  loop.advance(300ms);
  ASSERT_TRUE(loop.runUntil([&] { return !model.isSearching(); }));
  ASSERT_EQ(model.searchHits().size(), 1u);
  const auto hit = model.searchHits()[0];
  model.select(hit);
  answered();
  EXPECT_EQ(model.selectedSessionId(), unlisted);
  EXPECT_EQ(model.selectedHeader(),
            (KnowledgeModel::SessionHeader{unlisted, "dictation", hit.title, "2026-01-01T10:00:00Z", std::nullopt}));
  EXPECT_EQ(model.transcriptText(), "[00:00] a zeppelin dictation made after the list loaded");

  model.setSelectedSessionId(std::nullopt);
  EXPECT_EQ(model.selectedHeader(), std::nullopt);
  EXPECT_EQ(model.transcriptText(), std::nullopt);
  model.setSelectedSessionId(unlisted);  // known only from the hits now
  EXPECT_EQ(model.selectedHeader(),
            (KnowledgeModel::SessionHeader{unlisted, "dictation", hit.title, "2026-01-01T10:00:00Z", std::nullopt}));

  model.setSelectedSessionId(9999);
  answered();
  EXPECT_EQ(model.selectedHeader(),
            (KnowledgeModel::SessionHeader{9999, "dictation", "Session #9999", "", std::nullopt}));
  EXPECT_EQ(model.transcriptText(), "");
  EXPECT_EQ(model.transcriptError(), std::nullopt);
}

TEST_F(KnowledgeModelTest, ProjectsAreCreatedAssignedAndDeleted) {
  const auto meeting = addMeeting("Standup", "the zeppelin budget is approved");
  model.refreshAll();
  answered();
  model.createProject("  \n", std::string("ignored"));
  EXPECT_EQ(service.unanswered, 0);
  EXPECT_TRUE(model.projects().empty());

  // Shown once the store has taken it, not before.
  model.createProject("  Airships ", std::string("   "));
  EXPECT_TRUE(model.projects().empty());
  answered();
  ASSERT_EQ(model.projects().size(), 1u);
  const auto project = model.projects()[0];
  EXPECT_EQ(project.name, "Airships");
  EXPECT_EQ(project.description, std::nullopt);
  EXPECT_EQ(model.sidebarSelection(), SidebarItem::project(project.id));
  EXPECT_EQ(model.scopeDescription(), "Airships");
  EXPECT_TRUE(model.sessions().empty());

  model.setSelectedSessionId(meeting);
  answered();
  model.assignSelectedSession(project.id);
  EXPECT_EQ(model.selectedHeader()->projectId, std::nullopt);
  answered();
  EXPECT_EQ(model.selectedHeader()->projectId, project.id);
  EXPECT_EQ(model.projects()[0].sessionCount, 1);
  EXPECT_EQ(sessionIds(model), std::vector{meeting});

  model.createProject("Airships", std::nullopt);
  answered();
  ASSERT_TRUE(model.actionError());
  EXPECT_EQ(model.actionError(), "Couldn't create the project: UNIQUE constraint failed: projects.name");
  model.setActionError(std::nullopt);

  model.deleteProject(project);
  answered();
  EXPECT_EQ(model.sidebarSelection(), SidebarItem::all());
  EXPECT_TRUE(model.projects().empty());
  EXPECT_EQ(model.selectedHeader()->projectId, std::nullopt);
  EXPECT_EQ(sessionIds(model), std::vector{meeting});
}

TEST_F(KnowledgeModelTest, AFailingStoreShowsItsMessageAndWhatToDo) {
  addDictation("the zeppelin lands at noon");
  database = nullptr;
  vesk::testing::damageTable(dir.path() / "vesk.sqlite", "sessions");
  database = vesk::VeskStore::open((dir.path() / "vesk.sqlite").string());

  model.refreshAll();
  answered();
  ASSERT_TRUE(model.listError());
  EXPECT_EQ(model.listError()->rfind("Couldn't load sessions: the history database is damaged (database disk image is "
                                     "malformed). Quit Vesk, move vesk.sqlite (with vesk.sqlite-wal and "
                                     "vesk.sqlite-shm, if there) out of ",
                                     0),
            0u)
      << *model.listError();
  EXPECT_EQ(model.listError()->find("VeskError"), std::string::npos);
  EXPECT_FALSE(model.showsNoSessions());  // the error line says it
  // The indexing pass that refreshing starts fails too, said in plain words.
  ASSERT_TRUE(loop.runUntil([&] { return log.anyContains("knowledge: background indexing failed"); }));
  EXPECT_TRUE(log.contains("knowledge: background indexing failed (non-fatal): database disk image is malformed"))
      << log.lines().back();

  // While dictation says why history is not being saved, that notice says it once:
  // a listing that fails for the store's sake shows no alert or error line of its
  // own, nor an empty state that claims there is nothing, and what the user asks
  // for points at the notice instead of promising the store in a moment.
  model.setActionError(std::nullopt);
  model.setStoreNotice(
      "History is not being saved: the history database is damaged (database disk image is "
      "malformed).");
  model.refreshAll();
  answered();
  EXPECT_EQ(model.listError(), std::nullopt);
  EXPECT_EQ(model.actionError(), std::nullopt);
  EXPECT_TRUE(model.sessions().empty());
  EXPECT_FALSE(model.showsNoSessions());

  database = nullptr;
  model.setStoreNotice("History is not being saved: the disk holding ~/Library/Application Support/Vesk is full.");
  model.refreshAll();
  answered();
  EXPECT_EQ(model.listError(), std::nullopt);
  EXPECT_EQ(model.actionError(), std::nullopt);
  EXPECT_TRUE(model.sessions().empty());
  EXPECT_FALSE(model.showsNoSessions());
  EXPECT_TRUE(loop.runUntil([&] {
    return log.contains("knowledge: background indexing failed (non-fatal): the Vesk database is not open");
  }));
  model.setSelectedSessionId(1);
  answered();
  EXPECT_EQ(model.transcriptError(),
            "Couldn't load the transcript: the history database is not open (the notice at the top says why)");
  model.createProject("Zeppelin", std::nullopt);
  answered();
  EXPECT_EQ(model.actionError(),
            "Couldn't create the project: the history database cannot be changed now (the notice at the top says "
            "why)");
}

// While the store's folder cannot be written, the history is read from the database
// opened read-only: listed, shown and searched; changing it points at the notice.
TEST_F(KnowledgeModelTest, AHistoryThatCannotBeWrittenIsShownReadOnly) {
  const auto dictation = addDictation("the zeppelin lands at noon");
  chunk();
  std::shared_ptr<vesk::VeskStoreProtocol> reader =
      vesk::VeskStore::openReadOnly((dir.path() / "vesk.sqlite").string());
  vesk::RealKnowledgeService readOnly{loop, [] { return nullptr; }, [&] { return reader; }};
  KnowledgeModel shown{loop, readOnly, prefs, secrets};
  shown.setStoreNotice("History is not being saved: Vesk cannot write in ~/Library/Application Support/Vesk.");
  shown.refreshAll();
  ASSERT_TRUE(loop.runUntil([&] { return !shown.sessionsLoading(); }));
  EXPECT_EQ(sessionIds(shown), std::vector{dictation});
  EXPECT_EQ(shown.listError(), std::nullopt);
  EXPECT_EQ(shown.actionError(), std::nullopt);
  shown.setSelectedSessionId(dictation);
  ASSERT_TRUE(loop.runUntil([&] { return !shown.transcriptLoading(); }));
  ASSERT_TRUE(shown.transcriptText());
  EXPECT_NE(shown.transcriptText()->find("the zeppelin lands at noon"), std::string::npos);
  shown.setSearchText("zeppelin");
  loop.advance(300ms);
  ASSERT_TRUE(loop.runUntil([&] { return !shown.isSearching(); }));
  EXPECT_EQ(shown.searchHits().size(), 1u);

  shown.createProject("Zeppelin", std::nullopt);
  ASSERT_TRUE(loop.runUntil([&] { return shown.actionError().has_value(); }));
  EXPECT_EQ(shown.actionError(),
            "Couldn't create the project: the history database cannot be changed now (the notice at the top says "
            "why)");
  EXPECT_TRUE(shown.projects().empty());
}

// While another program holds the store's lock (the sqlite3 shell inside BEGIN EXCLUSIVE),
// the window reads on through the reader connection, and the changes made meanwhile wait
// for the lock in the order made: shown only once the store has taken them, said to wait
// meanwhile. A lock that outlasts SQLite's wait refuses a change, and the window says so.
TEST_F(KnowledgeModelTest, ChangesWaitForAnotherProgramsLockInOrderWhileTheWindowReadsOn) {
  addDictation("the zeppelin lands at noon");
  const auto meeting = addMeeting("Standup", "the zeppelin budget is approved");
  std::shared_ptr<vesk::VeskStoreProtocol> reader =
      vesk::VeskStore::openReadOnly((dir.path() / "vesk.sqlite").string());
  vesk::RealKnowledgeService beside{loop, [this] { return database; }, [&] { return reader; }};
  KnowledgeModel shown{loop, beside, prefs, secrets};
  const auto projectNames = [&] {
    std::vector<std::string> names;
    for (const auto& project : shown.projects()) names.push_back(project.name);
    return names;
  };
  shown.refreshAll();
  ASSERT_TRUE(loop.runUntil([&] { return shown.sessions().size() == 2; }));

  std::optional<vesk::testing::StoreLock> lock;
  lock.emplace(dir.path() / "vesk.sqlite", dir.path() / "lock");
  ASSERT_TRUE(lock->held()) << lock->logText();
  shown.createProject("Airships", std::nullopt);
  shown.createProject("Airships", std::nullopt);  // after the first: refused as a second of that name
  shown.setSidebarSelection(SidebarItem::meetings());
  shown.setSelectedSessionId(meeting);
  ASSERT_TRUE(loop.runUntil([&] { return !shown.sessionsLoading() && !shown.transcriptLoading(); }));
  EXPECT_EQ(sessionIds(shown), std::vector{meeting});
  EXPECT_EQ(shown.transcriptText(), "[00:00] Ann: the zeppelin budget is approved\n[01:05] Bo: great news");
  EXPECT_TRUE(shown.projects().empty());
  EXPECT_EQ(shown.editNotice(), std::nullopt);
  loop.advance(KnowledgeModel::editNoticeDelay);
  EXPECT_EQ(shown.editNotice(), "Saving your 2 changes: the history database has not taken them yet.");
  EXPECT_EQ(shown.actionError(), std::nullopt);

  lock.reset();  // let go within SQLite's wait
  ASSERT_TRUE(loop.runUntil([&] { return shown.actionError().has_value(); }));
  EXPECT_EQ(shown.actionError(), "Couldn't create the project: UNIQUE constraint failed: projects.name");
  EXPECT_EQ(shown.editNotice(), std::nullopt);
  ASSERT_TRUE(loop.runUntil([&] { return !shown.projects().empty(); }));
  EXPECT_EQ(projectNames(), std::vector<std::string>{"Airships"});
  EXPECT_EQ(shown.sidebarSelection(), SidebarItem::project(shown.projects()[0].id));
  shown.setActionError(std::nullopt);

  // Held past SQLite's wait (5 s): refused, said with what to do; nothing changed.
  lock.emplace(dir.path() / "vesk.sqlite", dir.path() / "lock-again");
  ASSERT_TRUE(lock->held()) << lock->logText();
  shown.createProject("Boats", std::nullopt);
  ASSERT_TRUE(loop.runUntil([&] { return shown.actionError().has_value(); }, 30s));
  EXPECT_EQ(shown.actionError(),
            "Couldn't create the project: another program keeps the history database locked (database is locked). "
            "Close the program that holds it, then try again.");
  EXPECT_EQ(shown.editNotice(), std::nullopt);
  EXPECT_EQ(projectNames(), std::vector<std::string>{"Airships"});
  EXPECT_EQ(reader->listProjects().size(), 1u);
}

TEST_F(KnowledgeModelTest, FailuresBecomeMessagesWithTheirPrefixes) {
  addDictation("the zeppelin lands at noon");
  model.refreshAll();
  answered();
  model.setSelectedSessionId(1);
  answered();
  database = nullptr;
  const std::string unavailable = "The Vesk database isn't open yet — try again in a moment.";

  model.reloadProjects();
  answered();
  EXPECT_EQ(model.actionError(), "Couldn't load projects: " + unavailable);
  model.loadMoreSessions();
  answered();
  EXPECT_EQ(model.listError(), "Couldn't load sessions: " + unavailable);
  EXPECT_EQ(model.sessions().size(), 1u);
  EXPECT_FALSE(model.canLoadMore());
  model.setSelectedSessionId(2);
  answered();
  EXPECT_EQ(model.transcriptText(), std::nullopt);
  EXPECT_EQ(model.transcriptError(), "Couldn't load the transcript: " + unavailable);
  model.assignSelectedSession(std::nullopt);
  answered();
  EXPECT_EQ(model.actionError(), "Couldn't move the session: " + unavailable);
  model.deleteProject({3, "Gone", std::nullopt, 0});
  answered();
  EXPECT_EQ(model.actionError(), "Couldn't delete the project: " + unavailable);

  model.setSearchText("zeppelin");
  loop.advance(300ms);
  ASSERT_TRUE(loop.runUntil([&] { return !model.isSearching(); }));
  EXPECT_EQ(model.listError(), "Search failed: " + unavailable);
  EXPECT_TRUE(model.searchHits().empty());
  EXPECT_FALSE(model.showsNoResults());  // the failure is no search without results
}

TEST_F(KnowledgeModelTest, CopyPutsExactlyTheShownTranscriptOnTheClipboard) {
  const auto meeting = addMeeting("Standup", "the zeppelin budget is approved");
  model.refreshAll();
  answered();
  platform::app::PasteboardItem earlier;
  earlier.setString("public.html", "<b>earlier</b>");
  earlier.setString(platform::app::Pasteboard::plainTextType, "earlier");
  pasteboard.writeItems({earlier});

  model.copyTranscript(pasteboard);  // nothing selected: nothing happens
  EXPECT_EQ(pasteboard.string(), "earlier");

  model.setSelectedSessionId(meeting);
  model.copyTranscript(pasteboard);  // not read yet: nothing to copy
  EXPECT_EQ(pasteboard.string(), "earlier");
  answered();
  ASSERT_EQ(model.transcriptText(), "[00:00] Ann: the zeppelin budget is approved\n[01:05] Bo: great news");
  model.copyTranscript(pasteboard);
  ASSERT_EQ(pasteboard.items().size(), 1u);
  EXPECT_EQ(pasteboard.items()[0].types(), std::vector<std::string>{platform::app::Pasteboard::plainTextType});
  EXPECT_EQ(pasteboard.string(), model.transcriptText());
  EXPECT_TRUE(log.anyContains("knowledge: copied the transcript of session #" + std::to_string(meeting) +
                              " to the clipboard."));

  // A session without text copies the empty text, and says so.
  model.setSelectedSessionId(999);
  answered();
  ASSERT_EQ(model.transcriptText(), "");
  model.copyTranscript(pasteboard);
  EXPECT_EQ(pasteboard.string(), "");
  EXPECT_TRUE(log.anyContains("knowledge: copied the transcript of session #999 to the clipboard."));
}

TEST_F(KnowledgeModelTest, DeleteConfirmationClosesWhateverTheOutcome) {
  model.refreshAll();
  model.createProject("Airships", std::nullopt);
  model.createProject("Boats", std::nullopt);
  answered();
  ASSERT_EQ(model.projects().size(), 2u);
  const auto airships = model.projects()[0].name == "Airships" ? model.projects()[0] : model.projects()[1];

  model.confirmProjectDelete();  // nothing pending: nothing deleted
  EXPECT_EQ(model.projects().size(), 2u);

  model.setProjectPendingDelete(airships);
  auto keep = database;
  database = nullptr;
  model.confirmProjectDelete();
  EXPECT_EQ(model.projectPendingDelete(), std::nullopt);
  answered();
  EXPECT_EQ(model.actionError()->rfind("Couldn't delete the project: ", 0), 0u);
  EXPECT_EQ(model.projects().size(), 2u);

  database = keep;
  model.setActionError(std::nullopt);
  model.setProjectPendingDelete(airships);
  model.confirmProjectDelete();
  EXPECT_EQ(model.projectPendingDelete(), std::nullopt);
  answered();
  EXPECT_EQ(model.actionError(), std::nullopt);
  ASSERT_EQ(model.projects().size(), 1u);
  EXPECT_EQ(model.projects()[0].name, "Boats");
}

TEST_F(KnowledgeModelTest, AQuestionIsAnsweredFromTheScopesExcerptsWithCitations) {
  vesk::testing::ChatServer server;
  prefs.set("cleanupURL", server.baseURL());
  secrets.setSecret("cleanupAPIKey", "sk-ask");
  server.completionBody = vesk::testing::ChatServer::completion("The zeppelin budget was approved [1].");
  addDictation("the zeppelin lands at noon");
  const auto meeting = addMeeting("Standup", "the zeppelin budget is approved");
  chunk();
  model.setSidebarSelection(SidebarItem::meetings());

  model.sendQuestion("  zeppelin budget\n");
  model.sendQuestion("A second question while the first is pending");
  ASSERT_EQ(model.askMessages().size(), 1u);
  EXPECT_EQ(model.askMessages()[0].role, AskMessage::Role::user);
  EXPECT_EQ(model.askMessages()[0].text, "zeppelin budget");
  EXPECT_TRUE(model.askPending());
  ASSERT_TRUE(loop.runUntil([&] { return !model.askPending(); }));

  ASSERT_EQ(service.searches.size(), 1u);
  EXPECT_EQ(service.searches[0].query, "zeppelin budget");
  EXPECT_EQ(service.searches[0].kind, "meeting");
  EXPECT_EQ(service.searches[0].limit, 8u);
  ASSERT_EQ(model.askMessages().size(), 2u);
  const auto& answer = model.askMessages()[1];
  EXPECT_EQ(answer.role, AskMessage::Role::assistant);
  EXPECT_FALSE(answer.isError);
  EXPECT_EQ(answer.text, "The zeppelin budget was approved [1].");
  ASSERT_FALSE(answer.citations.empty());
  EXPECT_EQ(answer.citations[0].sessionId, meeting);
  EXPECT_NE(answer.id, model.askMessages()[0].id);
  EXPECT_EQ(answer.id.size(), 36u);
  // Citation n is excerpt [n] of the request.
  const auto sent = nlohmann::json::parse(server.lastBody)["messages"][1]["content"].get<std::string>();
  EXPECT_NE(sent.find(vesk::AskEngine::contextBlock(answer.citations)), std::string::npos);
  EXPECT_NE(sent.find("[1] [Standup @ 00:00 — Ann]"), std::string::npos);
  EXPECT_EQ(server.lastAuthorization, "Bearer sk-ask");
}

TEST_F(KnowledgeModelTest, QuestionsThatGetNoAnswerSayWhy) {
  vesk::testing::ChatServer server;
  server.completionStatus = 500;
  // The address is shown without the password it carries.
  prefs.set("cleanupURL", "http://ann:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/v1");
  prefs.set("cleanupModel", "m");
  addDictation("the zeppelin lands at noon");
  addMeeting("Standup", "nothing to see");
  chunk();
  const auto lastReply = [&] {
    EXPECT_TRUE(loop.runUntil([&] { return !model.askPending(); }));
    return model.askMessages().back();
  };

  model.setSidebarSelection(SidebarItem::meetings());
  model.sendQuestion("zeppelin");
  auto reply = lastReply();
  EXPECT_TRUE(reply.isError);
  EXPECT_TRUE(reply.citations.empty());
  EXPECT_EQ(reply.text,
            "No matching excerpts in meetings — nothing to ground an answer in. Try rephrasing, or a broader scope.");
  EXPECT_EQ(server.completionRequests, 0);

  model.setSidebarSelection(SidebarItem::dictations());
  model.sendQuestion("zeppelin");
  reply = lastReply();
  EXPECT_TRUE(reply.isError);
  EXPECT_TRUE(reply.citations.empty());
  EXPECT_EQ(reply.text,
            "Couldn't reach the model at http://127.0.0.1:" + std::to_string(server.port()) + "/v1 — HTTP 500.");

  database = nullptr;
  model.sendQuestion("zeppelin");
  reply = lastReply();
  EXPECT_EQ(reply.text, "Couldn't search dictations: The Vesk database isn't open yet — try again in a moment.");
  EXPECT_EQ(model.askMessages().size(), 6u);
  for (const auto& message : model.askMessages()) EXPECT_EQ(message.text.find("hunter2"), std::string::npos);

  // Blank questions are not sent; a model gone before the answer takes nothing with it.
  model.sendQuestion(" \n\t");
  EXPECT_EQ(model.askMessages().size(), 6u);
  auto brief = std::make_unique<KnowledgeModel>(loop, service, prefs, secrets);
  brief->sendQuestion("zeppelin");
  brief.reset();
  settle();
}

TEST_F(KnowledgeModelTest, QuittingDoesNotWaitForAQuestionTheServerIsStillAnswering) {
  vesk::testing::ChatServer server;
  server.holdCompletions = true;
  prefs.set("cleanupURL", server.baseURL());
  prefs.set("cleanupModel", "m");
  addDictation("the zeppelin lands at noon");
  chunk();
  auto ownLoop = std::make_unique<platform::system::MainLoop>();
  vesk::RealKnowledgeService ownService{*ownLoop, [this] { return database; }};
  auto asking = std::make_unique<KnowledgeModel>(*ownLoop, ownService, prefs, secrets);
  asking->sendQuestion("zeppelin");
  ASSERT_TRUE(ownLoop->runUntil([&] { return server.completionRequests == 1; }));
  asking.reset();
  ownLoop.reset();  // joins its workers
  EXPECT_EQ(server.completionsAnswered, 0) << "the quit waited for the answer";
}

TEST(KFormat, StoredTimesWithAndWithoutFractionsReadForDisplay) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale::getUS(), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  const auto plain = vesk::KFormat::date("2026-01-01T10:00:00Z");
  ASSERT_TRUE(plain);
  EXPECT_EQ(vesk::KFormat::date("2026-01-01T10:00:00.250Z"), *plain + 250ms);
  EXPECT_EQ(vesk::KFormat::date("2026-01-01T11:00:00.5+01:00"), *plain + 500ms);
  for (const auto* unreadable : {"", "yesterday", "2026-01-01 10:00:00", "2026-01-01T10:00:00.Z"}) {
    EXPECT_EQ(vesk::KFormat::date(unreadable), std::nullopt) << unreadable;
    EXPECT_EQ(vesk::KFormat::relativeString(unreadable), unreadable);
    EXPECT_EQ(vesk::KFormat::absoluteString(unreadable), unreadable);
  }
  EXPECT_EQ(vesk::KFormat::relativeString("2026-01-01T10:00:00.250Z", *plain + 5min + 250ms), "5 minutes ago");
  EXPECT_EQ(vesk::KFormat::relativeString("2026-01-01T10:00:00Z", *plain - 2h), "in 2 hours");
  const auto absolute = vesk::KFormat::absoluteString("2026-01-01T10:00:00Z");
  EXPECT_EQ(absolute, vesk::KFormat::absoluteString("2026-01-01T10:00:00.250Z"));
  EXPECT_EQ(absolute.substr(0, 17), "Jan 1, 2026, 10:0");
  EXPECT_NE(absolute.find("AM"), std::string::npos) << absolute;
}
