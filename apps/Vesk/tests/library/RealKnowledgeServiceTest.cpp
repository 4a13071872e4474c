/*
 * Checks the knowledge service's asynchronous calls by running the event loop until each callback
 * arrives. One fixture puts the service over a real database file, so results come from sessions
 * the test has recorded; the other uses the pipeline fixture's store, whose index result and
 * failure the tests set. Both give the service a lambda that reads a fixture member, so the store
 * can be supplied or cleared after the service is built. Background indexing is driven by
 * advancing the loop's time, and its outcome is read from the log and the store's call counter.
 */
#include "apps/Vesk/library/RealKnowledgeService.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "platform/system/Directories.hpp"

using namespace std::chrono_literals;
using vesk::KnowledgeError;
using vesk::KSearchHit;
using vesk::KSessionSummary;
using vesk::RealKnowledgeService;

namespace {

class AwaitingTest : public vesk::testing::PipelineTest {
 protected:
  // Runs the loop until `done` is called; returns what it got.
  template <class T>
  platform::system::AsyncResult<T> await(std::function<void(vesk::KnowledgeCallback<T>)> start) {
    // Stays empty until the callback fires, which lets the checks below tell "no answer yet" from
    // an answer that holds an error.
    std::optional<platform::system::AsyncResult<T>> result;
    start([&](platform::system::AsyncResult<T> r) { result.emplace(std::move(r)); });
    // A callback that ran inside the call would already have filled the result. Every request made
    // through this helper is held to that rule, including those that fail for want of a store.
    EXPECT_FALSE(result) << "the result came before the call returned";
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    return std::move(*result);
  }
};

class KnowledgeTest : public AwaitingTest {
 protected:
  // The lambda below reads this member when it is called, so a test that sets it to null takes the
  // store away from a service that already exists. It is declared before the service and therefore
  // outlives it.
  std::shared_ptr<vesk::VeskStoreProtocol> provided = store;
  RealKnowledgeService service{loop, [this] { return provided; }};
};

// The service over a database file made through the store's C interface.
class KnowledgeOnDatabaseTest : public AwaitingTest {
 protected:
  void SetUp() override {
    // No embedding model can be fetched here: search ranks by keywords alone.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    // The service was constructed before this runs, while the pointer was still null. That works
    // because its lambda looks at the member on each call instead of copying it.
    database = vesk::VeskStore::open((dir.path() / "vesk.sqlite").string());
  }

  std::vector<vesk::KProject> projects() {
    return await<std::vector<vesk::KProject>>([&](auto done) { service.listProjects(std::move(done)); }).value();
  }
  std::vector<KSessionSummary> sessions(std::optional<std::string> kind, std::optional<std::int64_t> project,
                                        std::uint32_t limit, std::uint32_t offset) {
    return await<std::vector<KSessionSummary>>(
               [&](auto done) { service.listSessions(kind, project, limit, offset, std::move(done)); })
        .value();
  }
  std::string transcript(std::int64_t id) {
    return await<std::string>([&](auto done) { service.transcript(id, std::move(done)); }).value();
  }
  void assign(std::int64_t session, std::optional<std::int64_t> project) {
    EXPECT_TRUE(await<void>([&](auto done) { service.assignSession(session, project, std::move(done)); }));
  }

  std::shared_ptr<vesk::VeskStoreProtocol> database;
  RealKnowledgeService service{loop, [this] { return database; }};
};

// Keeps the order of the list, so comparing the ids also checks how the sessions were sorted.
std::vector<std::int64_t> idsOf(const std::vector<KSessionSummary>& sessions) {
  std::vector<std::int64_t> ids;
  for (const auto& session : sessions) ids.push_back(session.id);
  return ids;
}

}  // namespace

TEST_F(KnowledgeOnDatabaseTest, ProjectsSessionsTranscriptsAndSearchComeFromTheStore) {
  // The dictation is from January and the meeting below from March. Recording the older one first
  // makes the lists further down show the newest session first, with the meeting ahead of the
  // dictation.
  const auto dictation = database->recordDictation("the zeppelin lands at noon", std::nullopt, std::nullopt,
                                                   "2026-01-01T10:00:00Z", "2026-01-01T10:00:03Z", 3000);
  const auto meeting = database->recordMeeting(
      std::string("Standup"), "2026-03-01T09:00:00Z", "2026-03-01T09:15:00Z", std::nullopt,
      {{"Ann", 0, 4000, "the zeppelin budget is approved", std::nullopt}, {"Bo", 65000, 70000, "great news", 0.5}});
  const auto project =
      await<std::int64_t>([&](auto done) { service.createProject("Airships", std::nullopt, std::move(done)); }).value();
  assign(meeting, project);

  EXPECT_EQ(projects(), (std::vector<vesk::KProject>{{project, "Airships", std::nullopt, 1}}));
  EXPECT_EQ(idsOf(sessions(std::nullopt, std::nullopt, 50, 0)), (std::vector{meeting, dictation}));
  // With a limit of 1 and an offset of 1, the meeting is skipped and the second newest session is
  // the whole page.
  EXPECT_EQ(idsOf(sessions(std::nullopt, std::nullopt, 1, 1)), (std::vector{dictation}));
  EXPECT_EQ(idsOf(sessions(std::string("dictation"), std::nullopt, 50, 0)), (std::vector{dictation}));
  const auto inProject = sessions(std::nullopt, project, 50, 0);
  ASSERT_EQ(inProject.size(), 1u);
  // The last field is the text of both segments joined by a space, without speakers or times.
  EXPECT_EQ(inProject[0], (KSessionSummary{meeting, "meeting", "Standup", "2026-03-01T09:00:00Z", project, 2, 2,
                                           "the zeppelin budget is approved great news"}));
  // Bo's segment starts at 65000 ms, which is 65 s and so 01:05. Lines are separated by a newline,
  // with none after the last.
  EXPECT_EQ(transcript(meeting), "[00:00] Ann: the zeppelin budget is approved\n[01:05] Bo: great news");
  // An id that no session has gives an empty transcript, not an error.
  EXPECT_EQ(transcript(meeting + 100), "");

  // Chunking runs before the missing model fails the pass; the error reaches the caller whole.
  auto indexed = await<std::uint32_t>([&](auto done) { service.indexPending(std::move(done)); });
  ASSERT_FALSE(indexed);
  EXPECT_THROW(indexed.error().rethrow(), vesk::VeskError);
  // A result of 0 from rfind with position 0 means the text starts with this prefix; whatever
  // follows it is left open.
  EXPECT_EQ(vesk::userFacingDescription(indexed.error()).rfind("embedding model unavailable", 0), 0u)
      << vesk::userFacingDescription(indexed.error());
  EXPECT_EQ(vesk::structuralDescription(indexed.error()).rfind("Failure(message: ", 0), 0u);

  // The word occurs in both recorded texts, and both are found although the indexing pass above
  // failed.
  auto hits = await<std::vector<KSearchHit>>(
      [&](auto done) { service.search("zeppelin", std::nullopt, std::nullopt, 50, std::move(done)); });
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  // The order of the two hits is not fixed here. Whichever comes first must have a speaker exactly
  // when it is from the meeting, since the dictation was stored without one.
  EXPECT_EQ(hits->at(0).speaker.has_value(), hits->at(0).sessionId == meeting);
  auto meetingsOnly = await<std::vector<KSearchHit>>(
      [&](auto done) { service.search("zeppelin", std::nullopt, std::string("meeting"), 50, std::move(done)); });
  ASSERT_TRUE(meetingsOnly);
  ASSERT_EQ(meetingsOnly->size(), 1u);
  EXPECT_EQ(meetingsOnly->at(0).sessionId, meeting);
  EXPECT_EQ(meetingsOnly->at(0).title, "Standup");
  EXPECT_EQ(meetingsOnly->at(0).speaker, "Ann");
  // Only one project was created in this database, so the next id belongs to none and the filter
  // must leave nothing.
  auto inOtherProject = await<std::vector<KSearchHit>>(
      [&](auto done) { service.search("zeppelin", project + 1, std::nullopt, 50, std::move(done)); });
  ASSERT_TRUE(inOtherProject);
  EXPECT_TRUE(inOtherProject->empty());

  // The meeting leaves the project before the project is deleted. Index 0 in the last check is the
  // meeting again, as the newest session, now without a project.
  assign(meeting, std::nullopt);
  EXPECT_TRUE(await<void>([&](auto done) { service.deleteProject(project, std::move(done)); }));
  EXPECT_TRUE(projects().empty());
  EXPECT_EQ(sessions(std::nullopt, std::nullopt, 50, 0)[0].projectId, std::nullopt);
}

// The store's error reaches the caller as it is; the user reads its message, not its type.
TEST_F(KnowledgeOnDatabaseTest, StoreErrorsReachTheCallerUnchanged) {
  // Generic, so that the identical request can be made twice: the first succeeds and the second
  // breaks the unique name rule.
  const auto create = [&](auto done) { service.createProject("Airships", std::nullopt, std::move(done)); };
  EXPECT_TRUE(await<std::int64_t>(create));
  const auto second = await<std::int64_t>(create);
  ASSERT_FALSE(second) << "a second project of the same name was accepted";
  EXPECT_THROW(second.error().rethrow(), vesk::VeskError);
  // This is SQLite's own message, with nothing added around it.
  EXPECT_EQ(vesk::userFacingDescription(second.error()), "UNIQUE constraint failed: projects.name");
}

TEST_F(KnowledgeTest, WithoutAStoreEveryOperationFailsAsUnavailable) {
  provided = nullptr;
  const std::string text = "The Vesk database isn't open yet — try again in a moment.";
  const auto projects = await<std::vector<vesk::KProject>>([&](auto done) { service.listProjects(std::move(done)); });
  ASSERT_FALSE(projects) << "listed projects without a store";
  EXPECT_THROW(projects.error().rethrow(), KnowledgeError);
  EXPECT_EQ(vesk::userFacingDescription(projects.error()), text);
  // The user's text is checked once above; the remaining operations only need to fail with the
  // same kind of error.
  const auto unavailable = [&](const platform::system::AsyncError& error) {
    EXPECT_EQ(vesk::structuralDescription(error), "storeUnavailable");
  };
  unavailable(await<std::vector<KSessionSummary>>([&](auto done) {
                service.listSessions(std::nullopt, std::nullopt, 50, 0, std::move(done));
              }).error());
  unavailable(await<std::string>([&](auto done) { service.transcript(1, std::move(done)); }).error());
  unavailable(await<void>([&](auto done) { service.assignSession(1, std::nullopt, std::move(done)); }).error());
  unavailable(await<std::vector<KSearchHit>>([&](auto done) {
                service.search("anything", std::nullopt, std::nullopt, 50, std::move(done));
              }).error());
}

TEST_F(KnowledgeTest, BurstOfRequestsGivesOnePassThreeSecondsAfterTheLast) {
  EXPECT_TRUE(std::filesystem::is_directory(service.modelCacheDir()));
  EXPECT_EQ(service.modelCacheDir(), (platform::system::applicationSupportDirectory() / "Vesk" / "models").string());
  store->indexResult = 2;
  // This request alone would start a pass at 3 s. The second one, made at 2 s, moves the start to
  // 5 s, so nothing has run at 4 s and the last advance of 1 s reaches it.
  service.indexSoon();
  loop.advance(2s);
  service.indexSoon();
  loop.advance(2s);
  // Drains what is already queued, so that a count of zero cannot merely mean the loop had not got
  // round to it.
  loop.runPending();
  EXPECT_EQ(store->indexCalls, 0);  // the pass is not even on a worker yet
  loop.advance(1s);
  ASSERT_TRUE(loop.runUntil([&] { return log.contains("knowledge: indexed 2 session(s)."); }));
  // One call for two requests: the first was absorbed by the second and not run as well.
  EXPECT_EQ(store->indexCalls, 1);
  EXPECT_EQ(store->lastModelCacheDir, service.modelCacheDir());
}

TEST_F(KnowledgeTest, NothingIndexedLogsNothingAndFailuresAreLogged) {
  service.indexSoon();
  loop.advance(3s);
  // Waits on the call counter because a pass that indexes nothing leaves no log line to wait for.
  ASSERT_TRUE(loop.runUntil([&] { return store->indexCalls == 1; }));

  // The passes come back in order: the failure's line is the first, and only, one.
  store->failIndex = true;
  service.indexSoon();
  loop.advance(3s);
  ASSERT_TRUE(loop.runUntil([&] { return !log.lines().empty(); }));
  EXPECT_EQ(store->indexCalls, 2);
  // Comparing the whole log also proves that the first pass wrote nothing.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "knowledge: background indexing failed (embedder lock poisoned) — will retry on next kick."});

  provided = nullptr;
  service.indexSoon();
  loop.advance(3s);
  // Checked without waiting on the loop again: with no store, the line is already logged when the
  // advance returns.
  EXPECT_TRUE(
      log.contains("knowledge: background indexing failed (the Vesk database is not open) — will retry on next kick."));
}
