/*
 * Launches the application delegate on the pipeline fixture with fake meetings and a fake
 * knowledge service, and checks what launch, the menu, dictations, failed saves and quitting bring
 * about. `launch` passes in factories that keep the store providers and the meeting-stored
 * callback, then runs the loop until the models are ready and the attempt to open the store has
 * ended. Tests then act through the menu, the fakes' callbacks or the delegate, and read the
 * fakes' counters, the window models and the log. Preferences and files that launch is to find
 * must be in place before it.
 */
#include <fstream>

#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"

using namespace std::chrono_literals;
using vesk::MeetingState;

namespace {

// A test sets `current` and `unprocessed` directly. Setting them tells the application nothing: a
// test that wants a change noticed calls the stored callback itself.
class RecordingMeetings final : public vesk::MeetingControls {
 public:
  MeetingState state() const override { return current; }
  std::int64_t processingCount() const override { return 0; }
  void setOnStateChange(std::function<void(const MeetingState&)>) override {}
  void startRecording() override {}
  void stopRecording() override {
    ++stops;
    // Back to the idle state, so that a second quit finds no recording to stop.
    current = {};
  }
  std::vector<vesk::MeetingRecord> recentMeetings(std::uint32_t) override { return {}; }
  void transcript(std::int64_t, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  std::vector<vesk::UnprocessedRecording> unprocessedRecordings() const override { return unprocessed; }
  void setOnUnprocessedChange(std::function<void()> callback) override { onUnprocessedChange = std::move(callback); }
  void modelsBecameAvailable() override { ++modelArrivals; }
  MeetingState current;
  std::vector<vesk::UnprocessedRecording> unprocessed;
  std::function<void()> onUnprocessedChange;
  int modelArrivals = 0;
  int stops = 0;
  // Not part of MeetingControls: the third factory in `launch` fills it, and a test calls it to
  // play a meeting having been stored.
  std::function<void()> onMeetingStored;
};

// Counts what start-up and the library window ask of the knowledge service.
class CountingKnowledge final : public vesk::KnowledgeService, public vesk::KnowledgeIndexing {
 public:
  // Counts requests to index apart from the passes that `indexPending` counts, so a test can tell
  // which of the two an event caused.
  void indexSoon() override { ++requests; }
  void listProjects(vesk::KnowledgeCallback<std::vector<vesk::KProject>> done) override {
    ++projectLoads;
    done(std::vector<vesk::KProject>{});
  }
  void createProject(const std::string&, const std::optional<std::string>&,
                     vesk::KnowledgeCallback<std::int64_t> done) override {
    done(0);
  }
  void deleteProject(std::int64_t, vesk::KnowledgeCallback<void> done) override { done({}); }
  void assignSession(std::int64_t, std::optional<std::int64_t>, vesk::KnowledgeCallback<void> done) override {
    done({});
  }
  void listSessions(const std::optional<std::string>&, std::optional<std::int64_t>, std::uint32_t, std::uint32_t,
                    vesk::KnowledgeCallback<std::vector<vesk::KSessionSummary>> done) override {
    ++sessionLoads;
    done(std::vector<vesk::KSessionSummary>{});
  }
  void transcript(std::int64_t, vesk::KnowledgeCallback<std::string> done) override { done(std::string()); }
  // Never calls its callback, unlike the other calls here, which answer before they return; a test
  // that waited for a search result would wait in vain.
  void search(const std::string&, std::optional<std::int64_t>, const std::optional<std::string>&, std::uint32_t,
              vesk::KnowledgeCallback<std::vector<vesk::KSearchHit>>) override {}
  void indexPending(vesk::KnowledgeCallback<std::uint32_t> done) override {
    ++indexPasses;
    done(0u);
  }
  int requests = 0, projectLoads = 0, sessionLoads = 0, indexPasses = 0;
};

class VeskAppTest : public vesk::testing::PipelineTest {
 protected:
  std::shared_ptr<RecordingMeetings> meetings = std::make_shared<RecordingMeetings>();
  std::shared_ptr<CountingKnowledge> indexer = std::make_shared<CountingKnowledge>();
  // Copies of what the factories were given, so a test can ask after launch which store each part
  // would get.
  vesk::StoreProvider meetingProvider, knowledgeProvider, readableKnowledgeProvider;
  std::unique_ptr<vesk::AppDelegate> app;

  void launch(std::optional<vesk::AppEnvironment> env = std::nullopt) {
    app = std::make_unique<vesk::AppDelegate>(
        env ? *env : environment(),
        vesk::AppComponents{[this](vesk::StoreProvider provider, const vesk::AppEnvironment&) {
                              meetingProvider = provider;
                              return meetings;
                            },
                            [this](vesk::StoreProvider provider, vesk::StoreProvider readableProvider) {
                              knowledgeProvider = provider;
                              readableKnowledgeProvider = readableProvider;
                              // One object serves as both halves, so its counters cover the loads
                              // of the library window as well as the indexing requests.
                              return vesk::KnowledgeParts{indexer, indexer};
                            },
                            [](vesk::MeetingControls& controls, std::function<void()> callback) {
                              // The cast holds because the first factory hands out `meetings`, a
                              // RecordingMeetings; another type returned there would make it
                              // undefined behaviour.
                              static_cast<RecordingMeetings&>(controls).onMeetingStored = std::move(callback);
                            }});
    app->applicationDidFinishLaunching();
    ASSERT_TRUE(loop.runUntil([&] { return app->pipeline()->modelsReady() && !app->pipeline()->history().opening(); }));
  }
  void TearDown() override {
    // The application goes first, before the base class takes down the fixture it was launched on.
    app.reset();
    PipelineTest::TearDown();
  }
};

}  // namespace

TEST_F(VeskAppTest, LaunchBuildsEverythingInOrder) {
  launch();
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Vesk 0.1.0 starting.");
  EXPECT_EQ(meetingProvider(), store);
  EXPECT_EQ(knowledgeProvider(), store);
  EXPECT_EQ(readableKnowledgeProvider(), store);
  // The one request launch itself makes; the counts of 2 and 3 further down build on it.
  EXPECT_EQ(indexer->requests, 1);
  auto* main = app->mainWindow();
  EXPECT_EQ(main->title, "Vesk");
  EXPECT_EQ(main->frame.size, (platform::app::Size{1100, 720}));
  EXPECT_EQ(main->minSize, (platform::app::Size{860, 520}));
  // Centred across a width of 1512: (1512 - 1100) / 2 = 206 is left on either side of the window.
  EXPECT_EQ(main->frame.origin.x, (1512 - 1100) / 2.0);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->releasedWhenClosed);
  EXPECT_EQ(app->settingsWindow()->title, "Vesk Settings");
  EXPECT_EQ(app->settingsWindow()->minSize, (platform::app::Size{560, 480}));
  EXPECT_FALSE(app->settingsWindow()->visible);
  EXPECT_TRUE(app->applicationSupportsSecureRestorableState());

  // The status menu is in place before the pipeline reports: its line follows the state.
  EXPECT_EQ(app->statusController()->menu().items()[2]->title, "Ready — hold right Super");
  // Nothing is loaded until the library window shows; every showing refreshes it and starts an index pass.
  EXPECT_EQ(main->viewModel.type(), typeid(vesk::KnowledgeModel*));
  // The counters only go up, so a sum of zero means that each of them is zero.
  EXPECT_EQ(indexer->projectLoads + indexer->sessionLoads + indexer->indexPasses, 0);
  app->statusController()->menu().item("Open Vesk…")->choose();
  EXPECT_TRUE(main->visible);
  // The window is already visible this time, and the choice must still refresh it: two choices,
  // two of each load.
  app->statusController()->menu().item("Open Vesk…")->choose();
  EXPECT_EQ(indexer->projectLoads, 2);
  EXPECT_EQ(indexer->sessionLoads, 2);
  EXPECT_EQ(indexer->indexPasses, 2);

  dictate();
  finishRun(app->pipeline());
  // A finished dictation asks for indexing once, taking the count from 1 to 2.
  EXPECT_EQ(indexer->requests, 2);
  meetings->onMeetingStored();
  EXPECT_EQ(indexer->requests, 3);
}

// `launch` waits for `opening()` to turn false, so the null providers are the outcome of a failed
// open and not of one still under way.
TEST_F(VeskAppTest, UnopenableStoreStillStartsWithEmptyProviders) {
  storeOpens = false;
  launch();
  EXPECT_EQ(meetingProvider(), nullptr);
  EXPECT_EQ(knowledgeProvider(), nullptr);
  EXPECT_NE(app->statusController(), nullptr);
  EXPECT_NE(app->settingsWindow(), nullptr);
}

// Dictation works while history is not being saved: the status line and the
// library window say so, why and what to do, and where what was said waits.
TEST_F(VeskAppTest, AStoreThatCannotBeUsedIsSaidInTheStatusLineAndTheLibraryWindow) {
  const auto paths = vesk::VeskPaths::standard();
  std::filesystem::create_directories(paths.applicationDirectory);
  std::ofstream(paths.store) << "my notes, not a database";
  auto env = environment();
  // The real store opens the file here, so the reason in the messages comes from an actual failed
  // open.
  env.openStore = [](const std::filesystem::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
    return vesk::VeskStore::open(path.string());
  };
  launch(env);
  const std::string why =
      "History is not being saved: the history database is damaged (file is not a database). Quit Vesk, move "
      "vesk.sqlite (with vesk.sqlite-wal and vesk.sqlite-shm, if there) out of " +
      paths.applicationDirectory.string() + " and keep it";
  // Kept by reference and read again after the dictation, so the test relies on the menu updating
  // this item in place.
  auto& line = *app->statusController()->menu().items()[2];
  EXPECT_EQ(line.title, "Ready — history not saved: database damaged…");
  EXPECT_NE(line.toolTip.find(why), std::string::npos) << line.toolTip;
  auto& model = *app->knowledgeModel();
  ASSERT_TRUE(model.storeNotice());
  // `rfind` from position 0 can match only at the start: the notice must begin with the reason,
  // while the tooltip may hold it anywhere.
  EXPECT_EQ(model.storeNotice()->rfind(why, 0), 0u) << *model.storeNotice();

  dictate();
  finishRun(app->pipeline());
  const auto waiting = "The 1 dictation(s) not stored yet wait in " +
                       (paths.applicationDirectory / "pending-dictations.jsonl").string() + ".";
  EXPECT_NE(model.storeNotice()->find(waiting), std::string::npos) << *model.storeNotice();
  // The tooltip is read again only after the menu opens; the library notice had to be current
  // without that.
  app->statusController()->menu().open();
  EXPECT_NE(line.toolTip.find(waiting), std::string::npos) << line.toolTip;
}

// The saved origin is kept, but the size 500 by 400 is below the window's minimum and is raised to
// 860 by 520.
TEST_F(VeskAppTest, SavedFrameTakesEffect) {
  prefs.set("NSWindow Frame VeskMainWindow", "10 20 500 400");
  launch();
  EXPECT_EQ(app->mainWindow()->frame, (platform::app::Rect{{10, 20}, {860, 520}}));
}

TEST_F(VeskAppTest, QuitFinishesARunningRecordingThenTearsDown) {
  launch();
  // A state with a start time counts as recording; it is set after launch, so only the quit can
  // act on it.
  meetings->current = MeetingState{clock.wallNow()};
  app->applicationWillTerminate();
  EXPECT_EQ(meetings->stops, 1);
  auto lines = log.lines();
  auto recording = std::find(lines.begin(), lines.end(), "meeting: app quitting mid-recording — finalizing the file.");
  auto bye = std::find(lines.begin(), lines.end(), "mic stopped, event tap torn down. bye.");
  ASSERT_NE(recording, lines.end());
  EXPECT_LT(recording, bye);
  // Needed beside the order check: were the line missing, `bye` would be the end iterator and the
  // comparison before it would still pass.
  EXPECT_NE(bye, lines.end());

  // Without this the first quit's lines would still be there and fail the check for "meeting:".
  log.clear();
  app->applicationWillTerminate();  // idle: only the teardown
  EXPECT_FALSE(log.anyContains("meeting:"));
  EXPECT_EQ(meetings->stops, 1);
}

// A settings change that cannot be written is logged with the file and said in the
// settings window; a window's own frame is only logged, a repeated failure once.
TEST_F(VeskAppTest, PreferencesThatCannotBeSavedAreLoggedAndShownWhereTheUserChangedThem) {
  const auto file = prefs.path();
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // the rename over it fails
  prefs.set("early", 1);                    // before launch: told at launch
  launch();
  const std::string failure =
      "preferences: could not save " + file.string() + " (Is a directory); the change holds for this run only.";
  EXPECT_TRUE(log.contains(failure));
  auto& settings = app->settingsWindowController()->model();
  // The change made before launch is logged but not shown, as it was not made in the settings
  // window.
  EXPECT_EQ(settings.notice(), std::nullopt);

  prefs.set("NSWindow Frame VeskMainWindow", "1 2 900 600");
  // Runs what the change has queued, so that a notice wrongly raised for a window frame would be
  // seen here.
  loop.runPending();
  EXPECT_EQ(settings.notice(), std::nullopt);

  settings.select(vesk::SettingsPane::general);
  settings.general().setIdleEnabled(true);
  loop.runPending();
  // The setting takes effect in the running pipeline even though it could not be written.
  EXPECT_EQ(app->pipeline()->micIdleMinutes(), vesk::GeneralPaneModel::defaultIdleMinutes);
  ASSERT_TRUE(settings.notice());
  EXPECT_EQ(settings.notice()->pane, vesk::SettingsPane::general);
  EXPECT_TRUE(settings.notice()->problem);
  EXPECT_EQ(settings.notice()->text, "This change could not be saved to " + file.string() +
                                         " (Is a directory), so it holds only until Vesk quits.");
  auto lines = log.lines();
  // Three changes failed to save (`early`, the frame, the idle setting) and the log was never
  // cleared, yet the line stands there once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), 1);
}

// The library window lists the recordings the meeting controller has not stored yet
// (with all sessions and with the meetings), and the recognizer's models coming
// tell the controller to try again the ones that waited for models.
TEST_F(VeskAppTest, TheLibraryWindowShowsUnprocessedRecordingsAndModelsArrivingRetryThem) {
  launch();
  // The fixture's models became ready during `launch`, which waits for them, and the controller
  // was told once.
  EXPECT_EQ(meetings->modelArrivals, 1);
  vesk::UnprocessedRecording recording;
  recording.path = "/recordings/2026-03-04T09-15-30Z.wav";
  recording.title = "Meeting 2026-03-04 10:15";
  recording.status = vesk::UnprocessedRecording::Status::waiting;
  recording.cause = "Models not available: offline";
  meetings->unprocessed = {recording};
  ASSERT_TRUE(meetings->onUnprocessedChange);
  // The callback carries no data, so the list has to be set first for the application to fetch it
  // from the controller.
  meetings->onUnprocessedChange();
  auto& model = *app->knowledgeModel();
  EXPECT_EQ(model.shownUnprocessedRecordings(), meetings->unprocessed);
  model.setSidebarSelection(vesk::SidebarItem::meetings());
  EXPECT_EQ(model.shownUnprocessedRecordings().size(), 1u);
  model.setSidebarSelection(vesk::SidebarItem::dictations());
  EXPECT_TRUE(model.shownUnprocessedRecordings().empty());
  // The fake service lists no projects; selecting one by its id is enough to hide the recordings.
  model.setSidebarSelection(vesk::SidebarItem::project(1));
  EXPECT_TRUE(model.shownUnprocessedRecordings().empty());
}
