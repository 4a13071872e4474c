// The clean-up pane's model: what each edit stores, and the endpoint test against a
// chat-completions server on 127.0.0.1.
#include <fstream>
#include <regex>
#include <sstream>

#include "apps/Vesk/settings/CleanupPaneModel.hpp"
#include "apps/Vesk/settings/SettingsWindowController.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"

using namespace std::chrono_literals;
using vesk::CleanupPaneModel;
using vesk::testing::ChatServer;

namespace {

// Adds to the pipeline fixture what the pane needs. Panes made in one test share its preferences
// and secrets, so a second pane behaves like one opened after a restart.
class CleanupPaneTest : public vesk::testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // Removes the stored switch so that a test starts as on a first run, where a missing value
    // means that clean-up is on.
    prefs.remove("cleanupEnabled");
  }
  std::unique_ptr<CleanupPaneModel> makePane() { return std::make_unique<CleanupPaneModel>(loop, prefs, secrets); }
  // Runs the endpoint test to its end and returns the line the pane shows.
  std::string test(CleanupPaneModel& pane) {
    pane.runTest();
    // The pane must count as testing as soon as runTest() returns. Otherwise the wait below would
    // end before the test had begun.
    EXPECT_TRUE(pane.testing());
    EXPECT_TRUE(loop.runUntil([&] { return !pane.testing(); }));
    if (!pane.testResult()) return "(no result)";
    return CleanupPaneModel::resultText(*pane.testResult());
  }
  std::string preferencesFile() {
    // Reads the file from disk and not through prefs, so a key written there under any name would
    // be found.
    std::ifstream in(prefs.path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(CleanupPaneTest, FirstRunShowsTheDefaultsAndEachEditStoresItsPreferenceAtOnce) {
  auto pane = makePane();
  EXPECT_TRUE(pane->enabled());
  EXPECT_EQ(pane->url(), "");
  EXPECT_EQ(pane->model(), "");
  EXPECT_EQ(pane->apiKey(), "");
  EXPECT_EQ(pane->timeoutMs(), 3000);
  EXPECT_EQ(pane->reasoning(), "none");
  // The field stays empty while the default address is offered separately, so the default is not
  // stored as if the user had typed it.
  EXPECT_EQ(pane->urlOrDefault(), "http://localhost:1234/v1");

  pane->setURL("  http://127.0.0.1:8080/v1 \n");
  // The pane keeps the text just as typed, blanks and newline included. Trimming applies to the
  // stored value and to the address in use.
  EXPECT_EQ(pane->url(), "  http://127.0.0.1:8080/v1 \n");
  EXPECT_EQ(prefs.string("cleanupURL"), "http://127.0.0.1:8080/v1");
  EXPECT_EQ(pane->urlOrDefault(), "http://127.0.0.1:8080/v1");
  pane->setModel(" qwen3-4b ");
  EXPECT_EQ(prefs.string("cleanupModel"), "qwen3-4b");
  // Text that is empty after trimming removes the preference instead of storing an empty string,
  // so the default applies again.
  pane->setURL("   ");
  pane->setModel("");
  EXPECT_FALSE(prefs.contains("cleanupURL"));
  EXPECT_FALSE(prefs.contains("cleanupModel"));

  // The stored value has a lower bound of 100: 50 and -20 are both stored as 100, while 2500
  // passes unchanged. The field goes on showing the number typed.
  for (auto [typed, stored] : {std::pair<std::int64_t, std::int64_t>{50, 100}, {-20, 100}, {2500, 2500}}) {
    pane->setTimeoutMs(typed);
    EXPECT_EQ(pane->timeoutMs(), typed);
    EXPECT_EQ(prefs.integer("cleanupTimeoutMs"), stored) << typed;
  }
  pane->setReasoning("default");
  EXPECT_EQ(prefs.string("cleanupReasoning"), "default");
  pane->setEnabled(false);
  // Presence is checked as well as the value, because a missing preference counts as switched on.
  EXPECT_TRUE(prefs.contains("cleanupEnabled"));
  EXPECT_FALSE(prefs.boolean("cleanupEnabled"));

  // The key lives in the secret store, trimmed, and never in the preferences file.
  pane->setAPIKey(" sk-secret-1 ");
  EXPECT_EQ(secrets.secret("cleanupAPIKey"), "sk-secret-1");
  EXPECT_EQ(preferencesFile().find("sk-secret"), std::string::npos);
  EXPECT_FALSE(pane->apiKeyError());

  // A pane made later (the next launch) reads back what was stored.
  auto again = makePane();
  EXPECT_FALSE(again->enabled());
  // The last of the three timeouts stored above.
  EXPECT_EQ(again->timeoutMs(), 2500);
  EXPECT_EQ(again->reasoning(), "default");
  EXPECT_EQ(again->apiKey(), "sk-secret-1");
  again->setAPIKey("  ");
  // A blank key deletes the secret, so no empty one is left behind.
  EXPECT_FALSE(secrets.secret("cleanupAPIKey"));
}

TEST_F(CleanupPaneTest, AKeyAnOlderVersionLeftInThePreferencesMovesToTheSecretStore) {
  // Set before the pane is made, since making the pane is what moves the key.
  prefs.set("cleanupAPIKey", "sk-old");
  auto pane = makePane();
  EXPECT_EQ(pane->apiKey(), "sk-old");
  EXPECT_EQ(secrets.secret("cleanupAPIKey"), "sk-old");
  // The old copy must go from the preferences once the secret store holds the key, or it would
  // stay readable in the file.
  EXPECT_FALSE(prefs.contains("cleanupAPIKey"));
}

TEST_F(CleanupPaneTest, ResultLines) {
  // The latency is shown in whole milliseconds, so 420.4 becomes 420.
  EXPECT_EQ(CleanupPaneModel::resultText(CleanupPaneModel::TestPassed{420.4, "Cleaned."}), "OK — 420 ms. \"Cleaned.\"");
  EXPECT_EQ(CleanupPaneModel::resultText(CleanupPaneModel::TestFailed{"HTTP 500 (12 ms) — model m @ u"}),
            "HTTP 500 (12 ms) — model m @ u");
}

TEST_F(CleanupPaneTest, TestCleansTheSampleWithTheDetectedModelAndShortensTheAnswer) {
  ChatServer server;
  // The answer holds a newline and is longer than the pane shows, which exercises both the joining
  // of lines and the shortening.
  std::string answer = "So this is a test\nof the cleanup endpoint, " + std::string(60, 'x') + ".";
  server.completionBody = ChatServer::completion(answer);
  prefs.set("cleanupURL", server.baseURL());
  prefs.set("cleanupReasoning", "default");
  auto pane = makePane();

  auto line = test(*pane);
  ASSERT_TRUE(std::holds_alternative<CleanupPaneModel::TestPassed>(*pane->testResult())) << line;
  const auto& passed = std::get<CleanupPaneModel::TestPassed>(*pane->testResult());
  // The text up to the first x takes 43 characters, with the newline turned into a space. Adding
  // 17 of the 60 x makes 60 characters, and the ellipsis follows them.
  EXPECT_EQ(passed.sample, "So this is a test of the cleanup endpoint, " + std::string(17, 'x') + "…");
  EXPECT_GT(passed.latencyMs, 0);
  EXPECT_TRUE(std::regex_match(line, std::regex("OK — \\d+ ms\\. \".*…\""))) << line;
  // Sent like a dictation: the detected model, the sample, no dictionary terms, no reasoning field.
  auto body = nlohmann::json::parse(server.lastBody);
  // This test stores no model, so the name in the request was obtained from the server.
  EXPECT_EQ(body["model"], "qwen3-4b");
  EXPECT_EQ(body["messages"][1]["content"], CleanupPaneModel::sampleText);
  EXPECT_EQ(body["messages"][0]["content"], vesk::TranscriptCleaner::systemPrompt({}));
  // The reasoning preference "default" leaves the field out of the request altogether.
  EXPECT_FALSE(body.contains("reasoning_effort"));
}

TEST_F(CleanupPaneTest, FailuresShowTheReason) {
  ChatServer server;
  server.completionStatus = 500;
  server.completionBody = "{}";
  auto withCredentials = server.baseURL();
  withCredentials.insert(std::string("http://").size(), "user:hunter2@");
  struct Case {
    std::string url;
    std::optional<std::string> model;
    std::string expected;  // a pattern of the whole line
  };
  // Without a model the pane has to ask the server for one, so an unreachable address is reported
  // together with the missing model. An empty address falls back to the default one, so that case
  // needs a machine where nothing answers on port 1234. With a model set, the request is sent and
  // the HTTP status is shown.
  std::vector<Case> cases = {
      {"http://127.0.0.1:9/v1", std::nullopt,
       "No server reachable at http://127\\.0\\.0\\.1:9/v1 \\(and no model set\\)\\."},
      {"not a url", std::nullopt, "No server reachable at not a url \\(and no model set\\)\\."},
      {"", std::nullopt, "No server reachable at http://localhost:1234/v1 \\(and no model set\\)\\."},
      {server.baseURL(), "m1", "HTTP 500 \\(\\d+ ms\\) — model m1 @ " + server.baseURL()},
      // The address's credentials are not shown.
      {withCredentials, "m1", "HTTP 500 \\(\\d+ ms\\) — model m1 @ http://127\\.0\\.0\\.1:\\d+/v1"},
  };
  for (const auto& c : cases) {
    auto pane = makePane();
    pane->setURL(c.url);
    // Setting an empty model also removes the one an earlier case stored, as the cases share their
    // preferences.
    pane->setModel(c.model.value_or(""));
    auto line = test(*pane);
    EXPECT_TRUE(std::holds_alternative<CleanupPaneModel::TestFailed>(*pane->testResult())) << line;
    EXPECT_TRUE(std::regex_match(line, std::regex(c.expected))) << line;
    // Repeated for each case, so the password cannot slip into a line even where the pattern would
    // allow it.
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  }
}

TEST_F(CleanupPaneTest, SwitchedOffTheTestStillRunsAndOnePressRunsOneTest) {
  ChatServer server;
  prefs.set("cleanupURL", server.baseURL());
  prefs.set("cleanupModel", "m1");
  auto pane = makePane();
  pane->setEnabled(false);
  pane->runTest();
  // The second press comes while the first test is still running and is ignored, so the server
  // sees one request.
  pane->runTest();
  ASSERT_TRUE(loop.runUntil([&] { return !pane->testing(); }));
  EXPECT_EQ(server.completionRequests, 1);
  // The test passes although clean-up is off, and the check after it shows that the preference was
  // not switched on to get there.
  EXPECT_TRUE(std::holds_alternative<CleanupPaneModel::TestPassed>(*pane->testResult()));
  EXPECT_FALSE(prefs.boolean("cleanupEnabled"));
}

// Clean-up is switched on for the test's client only: closing the window while the
// test waits for the server builds the pipeline's client with clean-up off, and
// quitting mid-test leaves the preference off.
TEST_F(CleanupPaneTest, CleanupSwitchedOffStaysOffWhenTheWindowClosesOrTheAppQuitsMidTest) {
  ChatServer server;
  prefs.set("cleanupURL", server.baseURL());
  prefs.set("cleanupModel", "m");
  prefs.set("cleanupTimeoutMs", 45000);  // no budget ends the test while the server holds its answer
  // The settings controller below takes a reference to the pipeline, so the pipeline has to exist
  // first.
  startPipeline();
  auto env = environment();
  // Stands in for the real window: the callback receives the view model and hands it to a headless
  // window, which then holds it.
  auto settings = std::make_unique<vesk::SettingsWindowController>(env, *pipeline, [](std::any viewModel) {
    auto window = std::make_unique<platform::app::Window>();
    window->viewModel = std::move(viewModel);
    return window;
  });
  // Belongs to the settings controller, so this reference must not be used after settings.reset()
  // below.
  auto& pane = settings->model().cleanup();
  pane.setEnabled(false);
  settings->window()->makeKeyAndOrderFront();
  // Set before the test starts, or the answer could arrive before the window is closed.
  server.holdCompletions = true;  // the test waits for the server until released
  pane.runTest();
  // Waits until the request has reached the server, so the window is closed in the middle of the
  // test.
  ASSERT_TRUE(loop.runUntil([&] { return server.completionRequests > 0; }));
  settings->window()->userClosed();
  server.release();
  // Closing the window does not end the test. The pane stays alive with the controller and
  // receives the answer released above.
  ASSERT_TRUE(loop.runUntil([&] { return !pane.testing(); }));
  // Waits for the reload line whatever its ending, so a wrong state fails the exact check that
  // follows instead of running into the wait's limit.
  ASSERT_TRUE(loop.runUntil([&] { return log.anyContains("cleanup settings reloaded — "); }));
  EXPECT_TRUE(log.contains("cleanup settings reloaded — cleanup: off."));
  // With clean-up off the reloaded pipeline has no cleaner, although the pane's own test was using
  // one.
  EXPECT_FALSE(pipeline->cleaner());
  EXPECT_TRUE(std::holds_alternative<CleanupPaneModel::TestPassed>(*pane.testResult()));
  EXPECT_FALSE(prefs.boolean("cleanupEnabled"));

  // Quitting while a test waits: the window and its models go, the work ends harmlessly.
  pane.runTest();
  // The count includes the first test's request, so more than one means that the second has
  // arrived.
  ASSERT_TRUE(loop.runUntil([&] { return server.completionRequests > 1; }));
  settings.reset();
  pipeline->teardown();
  // Released after the controller and the pipeline have been taken down, so the answer arrives
  // when the pane that asked for it no longer exists.
  server.release();
  ASSERT_TRUE(loop.runUntil([&] { return server.completionsAnswered > 1; }));
  // The condition is never true, so the loop turns for the full 1500 ms and gives late work a
  // chance to run before the preference is checked again.
  loop.runUntil([] { return false; }, 1500ms);  // what the answer would set off
  EXPECT_TRUE(prefs.contains("cleanupEnabled"));
  EXPECT_FALSE(prefs.boolean("cleanupEnabled"));
}

}  // namespace
