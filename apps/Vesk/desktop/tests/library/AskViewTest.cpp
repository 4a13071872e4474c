// The Ask pane over a real database and a chat-completions server on 127.0.0.1,
// drawn by Qt's offscreen platform: typing, sending, waiting, the answer with its
// citation links, a failure report. Saved as PNGs under "screenshots" in the build
// folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <chrono>
#include <filesystem>

#include "apps/Vesk/library/AskEngine.hpp"
#include "apps/Vesk/library/RealKnowledgeService.hpp"
#include "apps/Vesk/library/views/AskView.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/SecretStore.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;
using vesk::AskMessage;

namespace {

// Each test gets a fresh fixture, with its own QApplication, database, server and model. Members
// are built in declaration order and destroyed in reverse, so their order matters: whatever
// another member refers to stands above it.
class AskViewTest : public ::testing::Test {
 protected:
  // The store is filled before indexPending runs, because the service reads it through the
  // database member, and the server's address is in the preferences before any question is sent.
  void SetUp() override {
    // No embedding model can be fetched here: search ranks by keywords alone.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    database = vesk::VeskStore::open((dir.path() / "vesk.sqlite").string());
    // Both segments and the dictation below contain "airship", so a keyword search for "airship
    // budget" has several passages to find. The first test needs at least two citations.
    weekly = database->recordMeeting(
        "Weekly sync", "2026-03-02T09:00:00Z", "2026-03-02T09:30:00Z", std::nullopt,
        {{"Speaker 1", 0, 9000, "The airship budget is approved for the spring tour.", std::nullopt},
         {"Speaker 2", 205000, 212000, "Then the airship ships on Friday.", std::nullopt}});
    // The last argument is the length in milliseconds: 10:00:00 to 10:00:05 gives 5000.
    note = database->recordDictation("Remember to send the airship budget memo to Ann.", std::nullopt, std::nullopt,
                                     "2026-03-03T10:00:00Z", "2026-03-03T10:00:05Z", 5000);
    bool indexed = false;
    // The callback may arrive through the main loop, so the flag is awaited with pump; a question
    // asked before indexing ends could find no passages.
    service.indexPending([&](auto) { indexed = true; });
    ASSERT_TRUE(pump([&] { return indexed; }));
    prefs.set("cleanupURL", server.baseURL());
    // The check for null covers the time before the pane exists and after TearDown has reset it,
    // when the model may still report a change.
    model.onChange = [this] {
      if (view) view->render();
    };
    view = std::make_unique<vesk::AskView>(model);
    view->resize(460, 600);
    view->show();
  }
  void TearDown() override { view.reset(); }

  // Runs the main loop's jobs and Qt's events until `done`.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = vesk::testing::patience) {
    // The condition is tested before the deadline, so one that already holds succeeds without
    // running anything. Each round serves both queues, since the model's jobs come through the
    // main loop while painting and layout come through Qt; either alone would leave the other
    // waiting.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.runPending();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  // Replaces the field's text and delivers Return directly. sendEvent returns after the event is
  // handled, so callers can check the immediate effects without pumping, and the event can live on
  // the stack because Qt does not take ownership of it.
  void type(const QString& text) {
    view->questionField()->setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(view->questionField(), &press);
  }
  void screenshot(const std::string& name) {
    // The condition never holds, so this is a plain 200 ms wait in which pending layout and
    // painting finish before the grab.
    pump([] { return false; }, 200ms);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const auto path = std::filesystem::path(SCREENSHOT_DIR) / (name + ".png");
    // A failed save is recorded as a failure but leaves only this helper; the calling test goes
    // on.
    ASSERT_TRUE(view->grab().save(QString::fromStdString(path.string())));
  }
  std::vector<QString> chipTexts(const vesk::AskBubble& bubble) {
    std::vector<QString> texts;
    for (auto* chip : bubble.findChildren<QPushButton*>("askCitation")) texts.push_back(chip->text());
    return texts;
  }

  vesk::testing::TempDir dir;
  int argc = 1;
  // Seven letters and the terminating zero fill the eight bytes. QApplication keeps references to
  // argc and argv, so these members must outlive it.
  char name[8] = "AskView";
  char* argv[1] = {name};
  // The comma expression sets the platform variable before the constructor runs, which is when Qt
  // chooses its platform plugin.
  QApplication app{(qputenv("QT_QPA_PLATFORM", "offscreen"), argc), argv};
  platform::system::MainLoop loop;
  platform::system::Preferences prefs{"com.vesk.app", dir.path()};
  platform::system::InMemorySecretStore secrets;
  vesk::testing::ChatServer server;
  std::shared_ptr<vesk::VeskStoreProtocol> database;
  std::int64_t weekly = 0, note = 0;
  // The lambda looks the store up at each call, so the service can be built while database is
  // still null.
  vesk::RealKnowledgeService service{loop, [this] { return database; }};
  vesk::KnowledgeModel model{loop, service, prefs, secrets};
  std::unique_ptr<vesk::AskView> view;
};

}  // namespace

TEST_F(AskViewTest, AQuestionBecomesAnAnswerWithCitationLinks) {
  EXPECT_TRUE(view->introduction()->isVisible());
  EXPECT_EQ(view->questionField()->placeholderText(), "Ask about everything…");
  EXPECT_FALSE(view->sendButton()->isEnabled());
  EXPECT_EQ(view->sendButton()->accessibleName(), "Send question");
  screenshot("ask-empty");

  // Blanks are not a question.
  type("  \t ");
  EXPECT_FALSE(view->sendButton()->isEnabled());
  EXPECT_TRUE(model.askMessages().empty());

  // Set before the question goes out; otherwise the answer could arrive before the pending state
  // is checked.
  server.holdCompletions = true;  // pending until released below
  server.completionBody = vesk::testing::ChatServer::completion(
      "The airship budget was approved for the spring tour [1], and the airship ships on Friday [2].");
  // The surrounding blanks are trimmed: "  airship budget " becomes the message "airship budget".
  // The bubble and the waiting row are expected at once, with no pumping in between.
  type("  airship budget ");
  EXPECT_TRUE(view->questionField()->text().isEmpty());
  ASSERT_EQ(view->bubbles().size(), 1u);
  EXPECT_EQ(view->bubbles()[0]->message().text, "airship budget");
  EXPECT_FALSE(view->introduction()->isVisible());
  EXPECT_TRUE(view->waitingRow()->isVisible());

  // While the answer is pending, Return neither sends nor clears.
  type("and the memo?");
  EXPECT_EQ(view->questionField()->text(), "and the memo?");
  EXPECT_FALSE(view->sendButton()->isEnabled());
  EXPECT_EQ(model.askMessages().size(), 1u);
  screenshot("ask-pending");

  server.release();
  ASSERT_TRUE(pump([&] { return !model.askPending(); }));
  EXPECT_FALSE(view->waitingRow()->isVisible());
  EXPECT_TRUE(view->sendButton()->isEnabled());
  ASSERT_EQ(view->bubbles().size(), 2u);
  const auto& answer = *view->bubbles()[1];
  ASSERT_FALSE(answer.message().isError) << answer.message().text;
  const auto& citations = answer.message().citations;
  // Two are needed because the click at the end uses index 1.
  ASSERT_GE(citations.size(), 2u);
  const auto chips = chipTexts(answer);
  ASSERT_EQ(chips.size(), citations.size());
  for (std::size_t i = 0; i < chips.size(); ++i) {
    // Chips are numbered from one in citation order, so index 0 reads "[1] " followed by its
    // label.
    EXPECT_EQ(chips[i].toStdString(),
              "[" + std::to_string(i + 1) + "] " + vesk::AskEngine::citationLabel(citations[i]));
  }
  // The question sits at the trailing edge, the answer at the leading one.
  const auto* question = view->bubbles()[0];
  // Positions are relative to the bubble's parent: the question is pushed more than 48 pixels in,
  // while the answer starts at 0.
  EXPECT_GT(question->bubble()->geometry().left(), 48);
  EXPECT_EQ(answer.bubble()->geometry().left(), 0);
  screenshot("ask-answer");

  // A citation shows its session.
  answer.findChildren<QPushButton*>("askCitation")[1]->click();
  EXPECT_EQ(model.selectedSessionId(), citations[1].sessionId);
}

TEST_F(AskViewTest, AFailureIsAPaleRedReportWithoutCitations) {
  model.setSidebarSelection(vesk::SidebarItem::meetings());
  EXPECT_EQ(view->questionField()->placeholderText(), "Ask about meetings…");
  // The status reappears in the report's text as "HTTP 500".
  server.completionStatus = 500;
  // Too short for both messages: the new one is scrolled into view.
  view->resize(460, 150);
  type("airship budget");
  ASSERT_TRUE(pump([&] { return !model.askPending(); }));
  ASSERT_EQ(view->bubbles().size(), 2u);
  const auto& report = *view->bubbles()[1];
  EXPECT_TRUE(report.message().isError);
  EXPECT_EQ(report.message().text, "Couldn't reach the model at " + server.baseURL() + " — HTTP 500.");
  EXPECT_TRUE(chipTexts(report).empty());
  EXPECT_EQ(report.bubble()->geometry().left(), 0);
  // Gives the layout and the scrolling time to settle before positions are read.
  pump([] { return false; }, 100ms);
  auto* scroll = view->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
  // The scroll value plus the viewport's height is the lowest visible line of the content.
  // Scrolled by 80 with a viewport 100 high, for example, the report must end at 180 or above.
  EXPECT_LE(report.geometry().bottom(), scroll->verticalScrollBar()->value() + scroll->viewport()->height());

  // A pane made again shows the conversation the model kept, and a new scope's words.
  model.setSidebarSelection(vesk::SidebarItem::dictations());
  // The new pane is built before the old one is destroyed, so both briefly share the model.
  // Nothing is pumped before the checks, so the two bubbles must come from messages the model
  // already holds.
  view = std::make_unique<vesk::AskView>(model);
  view->resize(460, 600);
  view->show();
  EXPECT_EQ(view->bubbles().size(), 2u);
  EXPECT_FALSE(view->introduction()->isVisible());
  EXPECT_EQ(view->questionField()->placeholderText(), "Ask about dictations…");
  screenshot("ask-failure");
}
