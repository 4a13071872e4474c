// The AI tools pane on Qt's offscreen platform, driven by clicks: installing the
// vesk-mcp built by this project into each client in a home folder of the test's own,
// then the handshake test. The pane is saved as PNGs under "screenshots".
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <chrono>
#include <filesystem>

#include "apps/Vesk/settings/views/AIToolsView.hpp"
#include "platform/app/headless/HeadlessPlatform.hpp"
#include "platform/system/MainLoop.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Gives each test its own home folder, application, loop and pasteboard. The order of the members
// matters: both environment variables are set before the QApplication, which picks its platform
// plugin while it is constructed, and argc and argv come before it because it keeps referring to
// them for its whole life.
class AIToolsViewTest : public ::testing::Test {
 protected:
  vesk::testing::TempDir home;
  vesk::testing::ScopedEnv homeVariable{"HOME", home.path().c_str()};
  vesk::testing::ScopedEnv platformVariable{"QT_QPA_PLATFORM", "offscreen"};
  int argc = 1;
  char name[5] = "Vesk";
  char* argv[2] = {name, nullptr};
  QApplication application{argc, argv};
  platform::system::MainLoop loop;
  platform::app::HeadlessPasteboard pasteboard;

  // The pane of a program lying at `application` (vesk-mcp is looked for beside it).
  std::unique_ptr<AIToolsView> paneOf(const std::filesystem::path& program) {
    auto view = std::make_unique<AIToolsView>(
        std::make_unique<AIToolsModel>(loop, pasteboard, MCPModelOptions{program, vesk::testing::patience}));
    view->resize(540, 800);
    view->show();
    return view;
  }
  template <class Widget>
  static Widget& find(QWidget& view, const char* objectName) {
    // Looks a child up by type and object name, so the names set in the view are part of what
    // these tests depend on. A missing one throws with its name instead of leading to a null
    // dereference.
    auto* widget = view.findChild<Widget*>(objectName);
    if (widget == nullptr) throw std::runtime_error(std::string("no widget ") + objectName);
    return *widget;
  }
  static std::string text(QWidget& view, const char* objectName) {
    return find<QLabel>(view, objectName).text().toStdString();
  }
  void save(AIToolsView& view, const std::string& file) {
    QApplication::processEvents();  // the layout follows the last texts
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const auto path = std::filesystem::path(SCREENSHOT_DIR) / file;
    // Grabs the widget inside the scroll area, so the picture holds the whole pane and not just
    // the part in sight. A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(view.findChild<QScrollArea*>()->widget()->grab().save(QString::fromStdString(path.string())));
  }
};

TEST_F(AIToolsViewTest, InstallsIntoEachClientAndShowsTheHandshakeSucceed) {
  const std::filesystem::path built = VESK_MCP_BINARY;
  // Names a program in the folder of the built binary, so that the lookup beside it succeeds.
  auto view = paneOf(built.parent_path() / "Vesk");
  // Showing the pane ran detection.
  EXPECT_EQ(text(*view, "status-codex"), "Not detected");
  EXPECT_FALSE(find<QLabel>(*view, "missing-binary").isVisible());

  // All three installs are started before the loop runs, and each button must be disabled as soon
  // as its click returns.
  for (const char* client : {"install-claude", "install-opencode", "install-codex"}) {
    find<QPushButton>(*view, client).click();
    EXPECT_FALSE(find<QPushButton>(*view, client).isEnabled()) << client;
  }
  AIToolsModel& pane = view->model();
  // The installs finish through the loop, so it runs until every client can be installed again,
  // which marks the end of all three.
  ASSERT_TRUE(loop.runUntil([&] {
    for (const MCPClient client : allMCPClients) {
      if (!pane.installEnabled(client)) return false;
    }
    return true;
  }));
  EXPECT_EQ(text(*view, "status-codex"), "Installed (~/.codex/config.toml)");
  EXPECT_EQ(text(*view, "status-opencode"), "Installed (~/.config/opencode/opencode.json)");
  // For this client the install ends in a command the user has yet to run, so its status is
  // unchanged.
  EXPECT_EQ(text(*view, "status-claude"), "Not detected");
  EXPECT_EQ(text(*view, "output-claude"), "Run this in a terminal to finish the user-scope install:");
  const std::string command = find<QLineEdit>(*view, "pending-command-claude").text().toStdString();
  // The expected path is canonical, with symbolic links resolved, so the test also holds when the
  // build folder is reached through a link.
  EXPECT_EQ(command, "claude mcp add --scope user vesk -- " + std::filesystem::canonical(built).string() + " serve");
  find<QPushButton>(*view, "copy-command-claude").click();
  EXPECT_EQ(find<QPushButton>(*view, "copy-command-claude").text(), "Copied");
  EXPECT_EQ(pasteboard.string(), command);

  QPushButton& test = find<QPushButton>(*view, "test-server");
  test.click();
  // Checked before the loop runs again, while the handshake is still pending.
  EXPECT_EQ(test.text(), "Testing\u2026");
  EXPECT_FALSE(test.isEnabled());
  ASSERT_TRUE(loop.runUntil([&] { return !pane.model().testing(); }));
  EXPECT_EQ(text(*view, "test-result"), "5 tools available \u2713");
  EXPECT_TRUE(test.isEnabled());

  find<QToolButton>(*view, "manual-codex").click();
  EXPECT_TRUE(pane.showManual(MCPClient::codex));
  save(*view, "settings-ai-tools-pane.png");
}

TEST_F(AIToolsViewTest, WithoutTheProgramTheWarningShowsAndNothingCanRun) {
  // Nothing is created under this path in the test's home folder, so there is no vesk-mcp beside
  // the program.
  auto view = paneOf(home / "app/Vesk");
  EXPECT_TRUE(find<QLabel>(*view, "missing-binary").isVisible());
  EXPECT_FALSE(find<QPushButton>(*view, "test-server").isEnabled());
  for (const char* client : {"install-claude", "install-opencode", "install-codex"}) {
    EXPECT_FALSE(find<QPushButton>(*view, client).isEnabled()) << client;
  }
  save(*view, "settings-ai-tools-pane-missing-binary.png");
}

}  // namespace
}  // namespace vesk
