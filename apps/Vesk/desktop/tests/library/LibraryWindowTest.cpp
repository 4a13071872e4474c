// The library window on a display of the test's own over a real database made
// through the store's C interface (dictations, meetings with speakers, projects),
// driven by clicks and typing: a project chosen in the sidebar, a search with its
// snippets, a transcript open and copied, the new-project sheet with the alert
// for a failed creation, the delete confirmation, the Control-key table, and a
// question in the Ask tab answered with citations by a chat server on 127.0.0.1;
// and the store notice over junk, a damaged database and a read-only folder. Each scene is saved as a PNG under
// "screenshots" in the build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/desktop/CommandKeyTable.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/dictation/DictationHistory.hpp"
#include "apps/Vesk/library/KnowledgeModel.hpp"
#include "apps/Vesk/library/RealKnowledgeService.hpp"
#include "apps/Vesk/library/SessionDisplay.hpp"
#include "apps/Vesk/library/views/AskView.hpp"
#include "apps/Vesk/library/views/BrowseList.hpp"
#include "apps/Vesk/library/views/LibraryView.hpp"
#include "apps/Vesk/library/views/ScrollBarBands.hpp"
#include "apps/Vesk/library/views/SearchHitList.hpp"
#include "apps/Vesk/library/views/SessionList.hpp"
#include "apps/Vesk/library/views/SessionListPane.hpp"
#include "apps/Vesk/library/views/SessionRows.hpp"
#include "apps/Vesk/library/views/SidebarView.hpp"
#include "apps/Vesk/library/views/TranscriptPane.hpp"
#include "apps/Vesk/tests/ChatServer.hpp"
#include "apps/Vesk/tests/DamagedDatabase.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "platform/app/Window.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/QtEventPump.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"

using namespace std::chrono_literals;
using vesk::KnowledgeModel;
using vesk::SidebarItem;
using vesk::testing::pumpFor;
using vesk::testing::pumpUntil;

namespace {

void saveLibraryScreenshot(const std::string& name) { vesk::testing::saveScreenshot(SCREENSHOT_DIR, name); }

// The library window as the application makes it, over `model`, brought forward; its view.
vesk::LibraryView* showLibraryWindow(vesk::PlatformBackend& backend, platform::app::Window& window,
                                     KnowledgeModel& model) {
  window.title = "Vesk";
  window.styleMask = platform::app::Window::titled | platform::app::Window::closable |
                     platform::app::Window::miniaturizable | platform::app::Window::resizable;
  window.frame = {{0, 0}, {1100, 720}};
  window.minSize = {860, 520};
  window.releasedWhenClosed = false;
  if (auto screen = backend.workspace().mainScreen()) window.center(*screen);
  window.contentName = "VeskMainWindow";
  window.viewModel = &model;
  backend.windows().attach(window);
  QWidget* host = static_cast<vesk::DesktopBackend&>(backend).windows().widget(window);
  auto* view = host != nullptr ? host->findChild<vesk::LibraryView*>() : nullptr;
  window.makeKeyAndOrderFront();
  return view;
}

// What a widget's painting hands to the paint engine: the height of each image drawn,
// and how many other drawings (paths, polygons, pixmaps) there were.
struct Painting {
  std::vector<qreal> imageHeights;
  int otherDrawings = 0;
};

Painting paintingOf(QWidget& widget) {
  struct Engine final : QPaintEngine {
    explicit Engine(Painting& painting) : QPaintEngine(AllFeatures), painting(painting) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState&) override {}
    void drawImage(const QRectF& rect, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
      painting.imageHeights.push_back(rect.height());
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++painting.otherDrawings; }
    void drawPath(const QPainterPath&) override { ++painting.otherDrawings; }
    using QPaintEngine::drawPolygon;
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++painting.otherDrawings; }
    Painting& painting;
  };
  struct Device final : QPaintDevice {
    Device(QSize size, Painting& painting) : size(size), engine(painting) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    int metric(PaintDeviceMetric metric) const override {
      switch (metric) {
        case PdmWidth:
          return size.width();
        case PdmHeight:
          return size.height();
        case PdmWidthMM:
          return size.width() * 254 / 960;
        case PdmHeightMM:
          return size.height() * 254 / 960;
        case PdmDepth:
          return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
          return 96;
        case PdmDevicePixelRatio:
          return 1;
        case PdmDevicePixelRatioScaled:
          return static_cast<int>(devicePixelRatioFScale());
        default:
          return QPaintDevice::metric(metric);
      }
    }
    QSize size;
    mutable Engine engine;
  };
  Painting painting;
  Device device(widget.size(), painting);
  widget.render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
  return painting;
}

class LibraryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sharedHome = std::getenv("HOME");
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    // No embedding model can be fetched here: search ranks by keywords alone.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    fillDatabase();
    backend = vesk::DesktopBackend::make({.applicationId = "com.vesk.app",
                                          .preferencesDirectory = dir.path() / "preferences",
                                          .clock = nullptr,
                                          .makeSecrets = {}});
    ASSERT_NE(backend, nullptr);
    service = std::make_unique<vesk::RealKnowledgeService>(backend->loop(), [this] { return database; });
    bool indexed = false;
    service->indexPending([&](auto) { indexed = true; });
    ASSERT_TRUE(pumpUntil([&] { return indexed; }));
    model = std::make_unique<KnowledgeModel>(backend->loop(), *service, backend->preferences(), backend->secrets());
    view = showLibraryWindow(*backend, window, *model);
    ASSERT_NE(view, nullptr);
    model->refreshAll();
    ASSERT_TRUE(pumpUntil([&] { return view->isVisible() && view->sidebar()->tree()->topLevelItemCount() == 2; }));
    settle();
  }

  void TearDown() override {
    backend->windows().detach(window);
    model.reset();
    service.reset();
    backend.reset();
    setenv("HOME", sharedHome.c_str(), 1);
    unsetenv("REGISTRY_URL");
  }

  void fillDatabase() {
    database = vesk::VeskStore::open((dir.path() / "vesk.sqlite").string());
    const auto dictation = [&](const std::string& text, const std::string& at) {
      return database->recordDictation(text, std::nullopt, "com.example.notes", at, at, 4200);
    };
    const auto hangar =
        dictation("Remind me to send the zeppelin hangar invoice to Marta by Friday.", "2026-12-10T08:12:00Z");
    dictation("Buy oat milk, coffee beans and a new notebook on the way home.", "2026-12-11T17:40:00Z");
    const auto tether = dictation("Note to self: the zeppelin tether needs a second inspection before the launch.",
                                  "2026-12-14T09:03:00Z");
    dictation("Draft reply: the quarterly numbers look good, ship the report on Monday.", "2026-12-15T11:30:00Z");
    review = database->recordMeeting(
        "Zeppelin design review", "2026-12-16T14:00:00Z", "2026-12-16T14:42:00Z", std::nullopt,
        {{"Ann", 0, 9000, "Let's start with the envelope: the new fabric passed the stress test.", 0.9},
         {"Bo", 9500, 21000, "Good. The zeppelin gondola is still two weeks behind, the welds failed inspection.", 0.8},
         {"Chen", 21500, 33000, "I can move two people from the hangar crew onto the gondola.", 0.85},
         {"Ann", 65000, 78000, "Then the maiden flight stays in March. Bo, send the revised plan by Thursday.", 0.9}});
    standup = database->recordMeeting("Weekly standup", "2026-12-15T09:00:00Z", "2026-12-15T09:15:00Z", std::nullopt,
                                      {{"Ann", 0, 6000, "Quick round: what shipped and what is blocked?", 0.9},
                                       {"Bo", 6500, 15000, "The invoicing export shipped; nothing blocked.", 0.9}});
    database->recordMeeting(std::nullopt, "2026-12-12T16:00:00Z", "2026-12-12T16:20:00Z", std::nullopt,
                            {{"Dee", 0, 8000, "Thanks for taking the call about the charter flights.", 0.7}});
    zeppelin = database->createProject("Zeppelin", std::string("The airship programme"));
    database->createProject("Hiring", std::nullopt);
    for (auto id : {hangar, tether, review}) database->assignSession(id, zeppelin);
  }

  // Lets the model's searches come back and the view redraw.
  void settle() { pumpFor(150ms); }

  QTreeWidgetItem* sidebarRow(const QString& text) const {
    for (QTreeWidgetItemIterator it(view->sidebar()->tree()); *it != nullptr; ++it) {
      if ((*it)->text(0) == text) return *it;
    }
    return nullptr;
  }
  void click(QAbstractItemView* list, const QRect& rect) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    settle();
  }

  vesk::testing::TempDir dir;
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  std::string sharedHome;
  std::shared_ptr<vesk::VeskStoreProtocol> database;
  std::int64_t review = 0, standup = 0, zeppelin = 0;
  std::unique_ptr<vesk::PlatformBackend> backend;
  std::unique_ptr<vesk::RealKnowledgeService> service;
  std::unique_ptr<KnowledgeModel> model;
  platform::app::Window window;
  vesk::LibraryView* view = nullptr;
};

std::vector<QString> labelTexts(QWidget* widget) {
  std::vector<QString> texts;
  for (auto* label : widget->findChildren<QLabel*>()) texts.push_back(label->text());
  return texts;
}

// What a painted list's row shows, part by part (its accessible text).
QStringList rowParts(QAbstractItemView* list, int row) {
  return list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString().split('\n');
}

bool contains(const std::vector<QString>& texts, const QString& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

TEST_F(LibraryWindowTest, ProjectSearchAndTranscriptOverARealDatabase) {
  auto* tree = view->sidebar()->tree();
  auto* browse = view->sessionList()->browseList();
  EXPECT_EQ(browse->sessionList()->count(), 7);
  EXPECT_EQ(view->columns()->widget(0)->maximumWidth(), 320);
  EXPECT_EQ(view->columns()->widget(1)->minimumWidth(), 330);

  // A project chosen in the sidebar: its three sessions, and its count and description in the row.
  auto* project = sidebarRow("Zeppelin");
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->text(1), "3");
  EXPECT_EQ(project->toolTip(0), "The airship programme");
  EXPECT_EQ(sidebarRow("Hiring")->toolTip(0), "Hiring");
  click(tree, tree->visualItemRect(project));
  EXPECT_EQ(model->sidebarSelection(), SidebarItem::project(zeppelin));
  ASSERT_EQ(browse->sessionList()->count(), 3);
  QStringList rows;
  for (int row = 0; row < browse->sessionList()->count(); ++row) rows << rowParts(browse->sessionList(), row);
  EXPECT_TRUE(rows.contains("Zeppelin design review")) << rows.join('|').toStdString();
  EXPECT_TRUE(rows.contains("Meeting"));
  EXPECT_TRUE(
      std::ranges::any_of(rows, [](const QString& t) { return t.endsWith(QString::fromUtf8("· 3 speakers")); }));
  saveLibraryScreenshot("library-project");
  // A project without sessions: the list says so.
  click(tree, tree->visualItemRect(sidebarRow("Hiring")));
  ASSERT_EQ(browse->sessionList()->count(), 0);
  EXPECT_TRUE(std::ranges::any_of(browse->findChildren<QLabel*>(), [](const QLabel* label) {
    return label->isVisible() && label->text() == "Nothing Here Yet";
  }));
  saveLibraryScreenshot("library-empty-project");

  // A search typed into the field: hits with snippets after the debounce, in place of the list.
  click(tree, tree->visualItemRect(sidebarRow("All")));
  QTest::keyClicks(browse->searchField(), "zeppelin");
  EXPECT_TRUE(model->isSearching());
  ASSERT_TRUE(pumpUntil([&] { return !model->isSearching(); }));
  settle();
  ASSERT_GE(model->searchHits().size(), 3u) << model->listError().value_or("");
  auto* hits = browse->hitList();
  ASSERT_EQ(hits->count(), static_cast<int>(model->searchHits().size()));
  EXPECT_TRUE(hits->isVisible());
  EXPECT_FALSE(browse->sessionList()->isVisible());
  const auto rowIndex = [&](int row) { return hits->model()->index(row, 0); };
  for (int row = 0; row < hits->count(); ++row) {
    const auto parts = rowParts(hits, row);
    const auto& hit = model->searchHits()[static_cast<std::size_t>(row)];
    EXPECT_TRUE(parts.contains(QString::fromStdString(hit.snippet))) << hit.snippet;
    EXPECT_TRUE(parts.contains(QString::fromStdString(vesk::kindLabel(hit.kind)))) << hit.snippet;
  }

  // A click on a meeting's hit opens its transcript; every hit of that session is tinted.
  const auto meetingHit = std::ranges::find(model->searchHits(), review, &vesk::KSearchHit::sessionId);
  ASSERT_NE(meetingHit, model->searchHits().end());
  const int meetingRow = static_cast<int>(meetingHit - model->searchHits().begin());
  click(hits, hits->visualRect(rowIndex(meetingRow)));
  EXPECT_EQ(model->selectedSessionId(), review);
  ASSERT_TRUE(model->transcriptText());
  EXPECT_EQ(view->transcript()->text()->toPlainText().toStdString(), *model->transcriptText());
  EXPECT_EQ(view->transcript()->title()->text(), "Zeppelin design review");
  EXPECT_EQ(view->transcript()->projectButton()->text(), "Zeppelin");
  // The meeting's long snippet shows three lines, the last cut with an ellipsis.
  const auto lines = hits->snippetLines(meetingRow);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines.back().endsWith(QString::fromUtf8("…"))) << lines.back().toStdString();
  // Each row is as tall as the lines its snippet shows at the list's width: one line
  // more, the same height more; a narrower list wraps them again.
  const auto rowHeightsByLines = [&] {
    std::map<qsizetype, int> heights;
    for (int row = 0; row < hits->count(); ++row) {
      const QRect rect = hits->visualRect(rowIndex(row));
      EXPECT_EQ(heights.emplace(hits->snippetLines(row).size(), rect.height()).first->second, rect.height())
          << "row " << row;
      if (row > 0) {
        EXPECT_EQ(rect.top(), hits->visualRect(rowIndex(row - 1)).bottom() + 1 + 2 * hits->spacing()) << "row " << row;
      }
    }
    for (auto it = heights.begin(); std::next(it) != heights.end(); ++it) EXPECT_LT(it->second, std::next(it)->second);
    return heights;
  };
  const auto wide = rowHeightsByLines();
  ASSERT_EQ(wide.size(), 3u) << "the hits show snippets of one, two and three lines";
  EXPECT_EQ(wide.at(3) - wide.at(2), wide.at(2) - wide.at(1));
  saveLibraryScreenshot("library-search");
  QStringList wideLines;
  for (int row = 0; row < hits->count(); ++row) wideLines << hits->snippetLines(row);
  const auto columns = view->columns()->sizes();
  view->columns()->setSizes({columns[0], 330, columns[1] + columns[2] - 330});
  settle();
  QStringList narrowLines;
  for (int row = 0; row < hits->count(); ++row) narrowLines << hits->snippetLines(row);
  EXPECT_GT(narrowLines.size(), wideLines.size()) << "the snippets wrap again at the narrower width";
  rowHeightsByLines();
  view->columns()->setSizes(columns);

  // Clearing the search brings the list back; a dictation picked there shows its transcript, copied as shown.
  QTest::mouseClick(browse->findChild<QToolButton*>(), Qt::LeftButton);
  settle();
  EXPECT_EQ(model->searchText(), "");
  EXPECT_TRUE(browse->sessionList()->isVisible());
  click(browse->sessionList(), browse->sessionList()->visualRect(browse->sessionList()->model()->index(0, 0)));
  ASSERT_EQ(model->selectedSessionId(), model->sessions()[0].id);
  ASSERT_TRUE(model->transcriptText());
  QTest::mouseClick(view->transcript()->copyButton(), Qt::LeftButton);
  EXPECT_EQ(backend->pasteboard().string(), view->transcript()->text()->toPlainText().toStdString());
  // A one-line preview takes one line: its row is as much shorter than a two-line one as a line is tall.
  auto* sessions = browse->sessionList();
  EXPECT_EQ(sessions->previewLines(0), QStringList{"Thanks for taking the call about the charter flights."});
  int twoLines = -1;
  for (int row = 0; row < sessions->count() && twoLines < 0; ++row) {
    if (sessions->previewLines(row).size() == 2) twoLines = row;
  }
  ASSERT_GE(twoLines, 0);
  const auto height = [&](int row) { return sessions->visualRect(sessions->model()->index(row, 0)).height(); };
  QFont preview = sessions->font();
  preview.setPointSizeF(preview.pointSizeF() * 0.92);
  EXPECT_EQ(height(twoLines) - height(0), QFontMetrics(preview).lineSpacing());
  saveLibraryScreenshot("library-transcript");
}

// A page of sessions ends in "Load More", which appends the next page under the rows
// shown, the selection kept.
TEST_F(LibraryWindowTest, LoadMoreAppendsTheNextPage) {
  for (int i = 0; i < 50; ++i) {
    database->recordDictation("Older note " + std::to_string(i), std::nullopt, std::nullopt, "2026-11-01T08:00:00Z",
                              "2026-11-01T08:00:00Z", 1000);
  }
  model->refreshAll();
  settle();
  auto* sessions = view->sessionList()->browseList()->sessionList();
  ASSERT_EQ(model->sessions().size(), KnowledgeModel::pageSize);
  ASSERT_EQ(sessions->count(), static_cast<int>(KnowledgeModel::pageSize) + 1);
  model->setSelectedSessionId(model->sessions()[1].id);
  settle();
  auto* more = sessions->indexWidget(sessions->model()->index(sessions->count() - 1, 0));
  ASSERT_NE(more, nullptr);
  auto* button = more->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Load More");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return model->sessions().size() == 57u; }));
  settle();
  EXPECT_EQ(sessions->count(), 57) << "no \"Load More\" after the last page";
  for (int row = 0; row < sessions->count(); ++row) {
    EXPECT_TRUE(rowParts(sessions, row)
                    .contains(QString::fromStdString(
                        vesk::sessionDisplayTitle(model->sessions()[static_cast<std::size_t>(row)].kind,
                                                  model->sessions()[static_cast<std::size_t>(row)].title))))
        << "row " << row;
  }
  ASSERT_EQ(sessions->selectionModel()->selectedIndexes().size(), 1);
  EXPECT_EQ(sessions->selectionModel()->selectedIndexes()[0].row(), 1);
  EXPECT_EQ(model->selectedSessionId(), model->sessions()[1].id);
}

// A time shown relative to now follows the clock while the window stays open: a dictation
// of 55 seconds ago reads "1 minute ago" a few seconds later.
TEST_F(LibraryWindowTest, RelativeTimesFollowTheClock) {
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 55;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%FT%TZ", &utc);
  database->recordDictation("A note of a minute ago.", std::nullopt, std::nullopt, text, text, 1000);
  model->refreshAll();
  settle();
  auto* sessions = view->sessionList()->browseList()->sessionList();
  ASSERT_TRUE(pumpUntil([&] { return rowParts(sessions, 0).contains("A note of a minute ago."); }));
  const auto details = [&] { return rowParts(sessions, 0).join(" | ").toStdString(); };
  EXPECT_NE(details().find("seconds ago"), std::string::npos) << details();
  ASSERT_TRUE(pumpUntil([&] { return details().find("1 minute ago") != std::string::npos; })) << details();
}

// Recordings no meeting was stored from yet stand above the list with what became of
// them and where the file is, with all sessions and with the meetings.
TEST_F(LibraryWindowTest, RecordingsNotYetProcessedAreShownWithTheirCause) {
  auto* browse = view->sessionList()->browseList();
  EXPECT_FALSE(browse->unprocessedPanel()->isVisible());
  vesk::UnprocessedRecording waiting;
  waiting.path = dir.path() / "recordings" / "2026-12-17T08-30-00Z.wav";
  waiting.title = "Meeting 2026-12-17 08:30";
  waiting.status = vesk::UnprocessedRecording::Status::waiting;
  waiting.waitingForModels = true;
  waiting.cause = "Models not available: Could not connect to the server.";
  vesk::UnprocessedRecording processing = waiting;
  processing.path = dir.path() / "recordings" / "2026-12-17T10-00-00Z.wav";
  processing.title = "Meeting 2026-12-17 10:00";
  processing.status = vesk::UnprocessedRecording::Status::processing;
  model->setUnprocessedRecordings({waiting, processing});
  settle();
  ASSERT_TRUE(browse->unprocessedPanel()->isVisible());
  const auto texts = labelTexts(browse->unprocessedPanel());
  EXPECT_TRUE(contains(texts, "Not Yet Processed"));
  EXPECT_TRUE(contains(texts, "Meeting 2026-12-17 08:30"));
  EXPECT_TRUE(contains(texts, QString::fromStdString(vesk::unprocessedStatusText(waiting))));
  EXPECT_TRUE(contains(texts, QString::fromStdString(waiting.path.string())));
  EXPECT_TRUE(contains(texts, QString::fromUtf8("Processing…")));
  saveLibraryScreenshot("library-unprocessed");

  auto* tree = view->sidebar()->tree();
  click(tree, tree->visualItemRect(sidebarRow("Dictations")));
  EXPECT_FALSE(browse->unprocessedPanel()->isVisible());
  click(tree, tree->visualItemRect(sidebarRow("Meetings")));
  EXPECT_TRUE(browse->unprocessedPanel()->isVisible());
  model->setUnprocessedRecordings({});
  settle();
  EXPECT_FALSE(browse->unprocessedPanel()->isVisible());
}

// A backup moved over the store while the window is open: the next listing reads the
// file that lies there, and the window says what became of the one it replaced.
TEST_F(LibraryWindowTest, AStoreFileReplacedWhileTheWindowIsOpenIsSaidThere) {
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  const auto path = dir.path() / "vesk.sqlite";
  {
    auto backup = vesk::VeskStore::open((dir.path() / "backup.sqlite").string());
    backup->recordDictation("A dictation from the backup.", std::nullopt, std::nullopt, "2026-12-01T08:00:00Z",
                            "2026-12-01T08:00:00Z", 1000);
  }
  std::filesystem::rename(dir.path() / "backup.sqlite", path);
  auto* notice = view->findChild<QWidget*>("storeNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());

  auto* tree = view->sidebar()->tree();
  click(tree, tree->visualItemRect(sidebarRow("Dictations")));
  auto* sessions = view->sessionList()->browseList()->sessionList();
  ASSERT_TRUE(pumpUntil([&] { return sessions->count() == 1 && notice->isVisible(); }))
      << model->sessions().size() << " " << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(rowParts(sessions, 0).contains("A dictation from the backup."));
  EXPECT_TRUE(model->projects().empty());
  EXPECT_EQ(sidebarRow("Zeppelin"), nullptr);
  const auto said = QString::fromStdString("The store at " + path.string() +
                                           " was replaced by another file while Vesk had it open (a backup restored");
  const auto texts = labelTexts(notice);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) { return text.startsWith(said); }))
      << ::testing::PrintToString(texts);
  EXPECT_TRUE(log.anyContains("the store at " + path.string() + " was replaced by another file"));
  saveLibraryScreenshot("library-store-file-replaced");
  // Seen once the window is brought forward again.
  model->refreshAll();
  settle();
  EXPECT_FALSE(notice->isVisible());
}

TEST_F(LibraryWindowTest, AskTabAnswersWithCitationsThatOpenTheirSession) {
  vesk::testing::ChatServer server;
  backend->preferences().set("cleanupURL", server.baseURL());
  server.completionBody = vesk::testing::ChatServer::completion(
      "The gondola is two weeks behind because its welds failed inspection [1]. Chen offered to move two people "
      "from the hangar crew onto it.");
  click(view->sidebar()->tree(), view->sidebar()->tree()->visualItemRect(sidebarRow("Zeppelin")));
  QTest::mouseClick(view->sessionList()->tabButton(vesk::ContentTab::ask), Qt::LeftButton);
  settle();
  auto* ask = dynamic_cast<vesk::AskView*>(view->sessionList()->askPane());
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->questionField()->placeholderText(), "Ask about Zeppelin…");
  QTest::keyClicks(ask->questionField(), "gondola");
  QTest::keyClick(ask->questionField(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return !model->askPending(); }));
  settle();
  ASSERT_EQ(ask->bubbles().size(), 2u);
  const auto& answer = *ask->bubbles()[1];
  ASSERT_FALSE(answer.message().isError) << answer.message().text;
  const auto chips = answer.findChildren<QPushButton*>("askCitation");
  ASSERT_FALSE(chips.empty());
  EXPECT_TRUE(chips[0]->text().startsWith("[1] Zeppelin design review @ ")) << chips[0]->text().toStdString();
  QTest::mouseClick(chips[0], Qt::LeftButton);
  settle();
  EXPECT_EQ(model->selectedSessionId(), review);
  EXPECT_EQ(view->transcript()->title()->text(), "Zeppelin design review");
  saveLibraryScreenshot("library-ask");
}

TEST_F(LibraryWindowTest, FailedCreationShowsTheAlertAndDeleteAsksFirst) {
  // The sheet: "Create" only with a name; a name that exists already fails in the store.
  auto* newProject = view->sidebar()->tree()->findChild<QPushButton*>();
  ASSERT_NE(newProject, nullptr);
  EXPECT_EQ(newProject->text(), "New Project…");
  QTest::mouseClick(newProject, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return view->sidebar()->newProjectSheet() != nullptr; }));
  auto* sheet = view->sidebar()->newProjectSheet();
  QTest::keyClicks(sheet->nameField(), "   ");
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  sheet->nameField()->clear();
  QTest::keyClicks(sheet->nameField(), "Zeppelin");
  EXPECT_TRUE(sheet->createButton()->isEnabled());
  QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return view->alert() != nullptr && view->alert()->isVisible(); }));
  EXPECT_EQ(view->sidebar()->newProjectSheet(), nullptr);
  EXPECT_FALSE(model->showNewProjectSheet());
  EXPECT_EQ(view->alert()->text(), "Something Went Wrong");
  EXPECT_TRUE(view->alert()->informativeText().startsWith("Couldn't create the project: "))
      << view->alert()->informativeText().toStdString();
  pumpFor(200ms);
  saveLibraryScreenshot("library-alert");
  ASSERT_EQ(view->alert()->buttons().size(), 1);
  EXPECT_EQ(view->alert()->buttons()[0]->text(), "OK");
  QTest::mouseClick(view->alert()->buttons()[0], Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return view->alert() == nullptr; }));
  EXPECT_EQ(model->actionError(), std::nullopt);

  // Deleting the selected project asks first; Cancel keeps it, Delete removes it and selects All.
  click(view->sidebar()->tree(), view->sidebar()->tree()->visualItemRect(sidebarRow("Zeppelin")));
  model->setProjectPendingDelete(model->projects()[1].name == "Zeppelin" ? model->projects()[1] : model->projects()[0]);
  ASSERT_TRUE(pumpUntil([&] { return view->sidebar()->deleteConfirmation() != nullptr; }));
  auto* confirmation = view->sidebar()->deleteConfirmation();
  EXPECT_EQ(confirmation->text(), QString::fromUtf8("Delete “Zeppelin”?"));
  EXPECT_EQ(confirmation->informativeText(),
            QString::fromUtf8("Its sessions aren't deleted — they go back to being unassigned."));
  pumpFor(200ms);
  saveLibraryScreenshot("library-delete");
  QTest::keyClick(confirmation, Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return view->sidebar()->deleteConfirmation() == nullptr; }));
  EXPECT_EQ(model->projectPendingDelete(), std::nullopt);
  EXPECT_EQ(model->projects().size(), 2u);

  model->setProjectPendingDelete(model->projects()[1].name == "Zeppelin" ? model->projects()[1] : model->projects()[0]);
  ASSERT_TRUE(pumpUntil([&] { return view->sidebar()->deleteConfirmation() != nullptr; }));
  confirmation = view->sidebar()->deleteConfirmation();
  QPushButton* remove = nullptr;
  for (auto* button : confirmation->buttons()) {
    if (button->text() == "Delete") remove = static_cast<QPushButton*>(button);
  }
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return view->sidebar()->deleteConfirmation() == nullptr; }));
  settle();
  EXPECT_EQ(model->projects().size(), 1u);
  EXPECT_EQ(model->sidebarSelection(), SidebarItem::all());
  EXPECT_EQ(sidebarRow("Zeppelin"), nullptr);
  EXPECT_TRUE(sidebarRow("All")->isSelected());
}

TEST_F(LibraryWindowTest, ControlKeyTable) {
  int quits = 0;
  vesk::CommandKeyTable table(*view, [&] { ++quits; });
  auto* text = view->transcript()->text();
  model->setSelectedSessionId(review);
  settle();
  text->setFocus();
  text->selectAll();
  ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == text; }));
  constexpr quint32 capsLock = 1u << 1;
  const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, quint32 native = 0) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, 0, native);
    return table.handle(event);
  };

  backend->pasteboard().setString("before");
  EXPECT_FALSE(press(Qt::Key_C, Qt::ControlModifier, capsLock));  // Caps Lock: not exactly Control
  EXPECT_EQ(backend->pasteboard().string(), "before");
  EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier));
  EXPECT_EQ(backend->pasteboard().string(), *model->transcriptText());
  EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_FALSE(press(Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier));
  EXPECT_FALSE(press(Qt::Key_K, Qt::ControlModifier));
  EXPECT_FALSE(press(Qt::Key_Q, Qt::AltModifier));
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(press(Qt::Key_Q, Qt::ControlModifier));
  EXPECT_EQ(quits, 1);

  // Nothing in the focus chain can select all: not handled.
  view->transcript()->copyButton()->setFocus();
  ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == view->transcript()->copyButton(); }));
  EXPECT_FALSE(press(Qt::Key_A, Qt::ControlModifier));

  // Control-W closes (hides) the window, as its close button does.
  EXPECT_TRUE(press(Qt::Key_W, Qt::ControlModifier));
  EXPECT_TRUE(pumpUntil([&] { return !window.visible; }));
}

// A clamped label keeps the lines it laid out; a new text or font at the same width
// lays them out again.
TEST_F(LibraryWindowTest, ClampedLinesFollowTheTextAndTheFont) {
  vesk::ClampedLabel label("alpha beta gamma delta epsilon zeta eta theta iota kappa", 3);
  const int width = label.fontMetrics().horizontalAdvance("alpha beta gamma") + 4;
  const auto wrapped = label.visibleLines(width);
  ASSERT_GE(wrapped.size(), 2);
  label.setText("alpha");
  EXPECT_EQ(label.visibleLines(width), QStringList{"alpha"});
  label.setText("alpha beta gamma delta epsilon zeta eta theta iota kappa");
  EXPECT_EQ(label.visibleLines(width), wrapped);
  QFont smaller = label.font();
  smaller.setPointSizeF(smaller.pointSizeF() / 3);
  label.setFont(smaller);
  EXPECT_LT(label.visibleLines(width).size(), wrapped.size());
}

// A scroll bar painted in bands is drawn as bands of rows, and looks exactly as the
// style paints it at once: groove, handle (at the top, in the middle, filling the bar)
// and arrows.
TEST_F(LibraryWindowTest, ScrollBarPaintedInBandsIsTheStylesOwn) {
  QPlainTextEdit text;
  text.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text.resize(300, 600);
  text.show();
  ASSERT_TRUE(pumpUntil([&] { return text.isVisible(); }));
  auto* bar = text.verticalScrollBar();
  const auto looks = [&] {
    std::vector<QImage> images;
    for (const auto& [maximum, value] : {std::pair{0, 0}, {1000, 0}, {1000, 500}, {100000, 99000}}) {
      bar->setRange(0, maximum);
      bar->setPageStep(300);
      bar->setValue(value);
      images.push_back(bar->grab().toImage());
    }
    return images;
  };
  // What the bar hands to the paint engine: the style's own drawings, or bands of at
  // most 64 rows, drawn as images and nothing else, that cover the bar.
  const auto whole = looks();
  EXPECT_GT(paintingOf(*bar).otherDrawings, 0);
  vesk::paintScrollBarInBands(text);
  const auto banded = looks();
  ASSERT_EQ(banded.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_TRUE(banded[i] == whole[i]) << "case " << i;

  const Painting painting = paintingOf(*bar);
  EXPECT_EQ(painting.otherDrawings, 0);
  EXPECT_GT(painting.imageHeights.size(), 1u);
  qreal covered = 0;
  for (const qreal rows : painting.imageHeights) {
    EXPECT_LE(rows, 64);
    covered += rows;
  }
  EXPECT_EQ(covered, bar->height());
}

// The library window while history is not being saved: the notice above everything
// says why, what to do and where what was said waits (as dictation's history reports
// it), and says it once: no alert, no error line of the list's own.
class LibraryStoreNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(paths.applicationDirectory);
    backend = vesk::DesktopBackend::make({.applicationId = "com.vesk.app",
                                          .preferencesDirectory = dir.path() / "preferences",
                                          .clock = nullptr,
                                          .makeSecrets = {}});
    ASSERT_NE(backend, nullptr);
  }
  void TearDown() override {
    if (view != nullptr) backend->windows().detach(window);
    model.reset();
    service.reset();
  }

  static std::shared_ptr<vesk::VeskStoreProtocol> open(const std::filesystem::path& path) {
    return vesk::VeskStore::open(path.string());
  }
  static std::shared_ptr<vesk::VeskStoreProtocol> openReadOnly(const std::filesystem::path& path) {
    return vesk::VeskStore::openReadOnly(path.string());
  }
  void recordTwoDictations() {
    auto store = open(paths.store);
    for (const auto* text : {"Send the hangar invoice to Marta.", "Buy oat milk on the way home."})
      store->recordDictation(text, std::nullopt, std::nullopt, "2026-12-10T08:12:00Z", "2026-12-10T08:12:04Z", 4000);
  }
  // What dictation says once it has kept one dictation the store could not take.
  void keepOneDictation(vesk::DictationHistory& history) {
    history.open();
    history.record({"The zeppelin lands at noon.", std::nullopt, std::nullopt, "2026-12-18T09:00:00Z",
                    "2026-12-18T09:00:03Z", 3000});
    // The store opens on the history's worker: the dictation is kept until it has, then
    // handed over, and the notice says why the store did not take it.
    ASSERT_TRUE(pumpUntil([&] { return !history.opening() && history.handedOver() == 0 && history.notice(); }));
  }
  // The library window over the stores `history` gives, as the application makes it,
  // with the history's notice; shown and refreshed.
  void showLibrary(const vesk::DictationHistory& history, vesk::StoreProvider store = {}) {
    service = std::make_unique<vesk::RealKnowledgeService>(
        backend->loop(), store ? std::move(store) : [&history] { return history.store(); },
        [&history] { return history.readableStore(); });
    model = std::make_unique<KnowledgeModel>(backend->loop(), *service, backend->preferences(), backend->secrets());
    model->setStoreNotice(history.notice());
    view = showLibraryWindow(*backend, window, *model);
    ASSERT_NE(view, nullptr);
    model->refreshAll();
    ASSERT_TRUE(pumpUntil([&] { return view->isVisible() && view->storeNotice()->isVisible(); }));
    EXPECT_EQ(view->storeNoticeText()->text().toStdString(), *history.notice());
  }
  // Said once: by the notice, with no alert and no error line under it, and no empty
  // state that claims there is nothing while dictations wait outside the store.
  void expectSaidOnlyByTheNotice() {
    pumpFor(300ms);
    EXPECT_EQ(model->actionError(), std::nullopt);
    EXPECT_EQ(model->listError(), std::nullopt);
    for (auto* alert : view->findChildren<QMessageBox*>())
      EXPECT_FALSE(alert->isVisible()) << alert->text().toStdString();
    for (auto* label : view->findChildren<QLabel*>()) {
      EXPECT_FALSE(label->isVisible() && label->text().startsWith("Couldn't")) << label->text().toStdString();
      EXPECT_FALSE(label->isVisible() && label->text() == "Nothing Here Yet") << "under the notice";
    }
  }

  vesk::testing::TempDir dir;
  vesk::testing::ScopedEnv home{"HOME", (dir.path() / "home").c_str()};
  vesk::testing::ScopedEnv registry{"REGISTRY_URL", "http://127.0.0.1:9"};
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  const vesk::VeskPaths paths = vesk::VeskPaths::standard();
  std::unique_ptr<vesk::PlatformBackend> backend;
  std::unique_ptr<vesk::RealKnowledgeService> service;
  std::unique_ptr<KnowledgeModel> model;
  platform::app::Window window;
  vesk::LibraryView* view = nullptr;
};

// Junk where the database belongs: the store never opens.
TEST_F(LibraryStoreNotice, JunkInPlaceOfTheDatabaseIsSaidOnceInTheNotice) {
  std::ofstream(paths.store) << "my notes, not a database";
  vesk::DictationHistory history(backend->loop(), paths, open, openReadOnly);
  keepOneDictation(history);
  showLibrary(history);
  EXPECT_EQ(history.notice()->rfind("History is not being saved: the history database is damaged (file is not a "
                                    "database). Quit Vesk, move vesk.sqlite",
                                    0),
            0u)
      << *history.notice();
  EXPECT_NE(history.notice()->find("The 1 dictation(s) not stored yet wait in " +
                                   (paths.applicationDirectory / "pending-dictations.jsonl").string()),
            std::string::npos)
      << *history.notice();
  expectSaidOnlyByTheNotice();
  saveLibraryScreenshot("library-junk-database");

  // Once the store works again the notice goes.
  model->setStoreNotice(std::nullopt);
  EXPECT_TRUE(pumpUntil([&] { return !view->storeNotice()->isVisible(); }));
}

// A database damaged after the library reached it: its failure is the notice's too.
TEST_F(LibraryStoreNotice, ADamagedDatabaseIsSaidOnceInTheNotice) {
  recordTwoDictations();
  vesk::testing::damageTable(paths.store, "sessions");
  vesk::DictationHistory history(backend->loop(), paths, open, openReadOnly);
  keepOneDictation(history);
  auto damaged = open(paths.store);  // opened before the damage showed
  showLibrary(history, [&] { return damaged; });
  EXPECT_EQ(history.notice()->rfind("History is not being saved: the history database is damaged (database disk "
                                    "image is malformed). Quit Vesk, move vesk.sqlite",
                                    0),
            0u)
      << *history.notice();
  expectSaidOnlyByTheNotice();
  for (auto* label : view->findChildren<QLabel*>()) {
    EXPECT_EQ(label->text().toStdString().find("VeskError"), std::string::npos) << label->text().toStdString();
  }
  saveLibraryScreenshot("library-store-notice");
}

// A FIFO where the kept dictations' file belongs is said for what it is, left alone.
TEST_F(LibraryStoreNotice, AFifoInPlaceOfTheKeptDictationsIsSaidForWhatItIs) {
  recordTwoDictations();
  const auto fifo = paths.applicationDirectory / "pending-dictations.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  vesk::DictationHistory history(backend->loop(), paths, open, openReadOnly);
  history.open();
  ASSERT_TRUE(history.notice());
  EXPECT_EQ(*history.notice(), fifo.string() + " is a FIFO, not a file of kept dictations: Vesk left it as it is.");
  showLibrary(history);
  expectSaidOnlyByTheNotice();
  saveLibraryScreenshot("library-fifo-for-kept-dictations");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A folder that cannot be written: the history in it is shown, read-only, under the
// notice that says new dictations wait in the pending file.
TEST_F(LibraryStoreNotice, AReadOnlyFolderShowsItsHistoryReadOnly) {
  recordTwoDictations();
  auto readOnly = vesk::testing::TestMount::readOnly(paths.applicationDirectory);
  vesk::DictationHistory history(backend->loop(), paths, open, openReadOnly);
  keepOneDictation(history);
  ASSERT_EQ(history.store(), nullptr);
  showLibrary(history);
  const auto notice = history.notice().value_or("");
  EXPECT_EQ(notice.rfind("History is not being saved: Vesk cannot write in " + paths.applicationDirectory.string() +
                             " (Read-only file system).",
                         0),
            0u)
      << notice;
  EXPECT_NE(notice.find("Until then the library shows the history stored before, read-only. The 1 dictation(s) not "
                        "stored yet wait in " +
                        (paths.logs / "pending-dictations.jsonl").string() + "."),
            std::string::npos)
      << notice;
  auto* sessions = view->sessionList()->browseList()->sessionList();
  ASSERT_TRUE(pumpUntil([&] { return sessions->count() == 2; }));
  QStringList rows;
  for (int row = 0; row < sessions->count(); ++row) rows << rowParts(sessions, row);
  EXPECT_TRUE(rows.contains("Buy oat milk on the way home.")) << rows.join('|').toStdString();
  expectSaidOnlyByTheNotice();
  saveLibraryScreenshot("library-read-only");
}
