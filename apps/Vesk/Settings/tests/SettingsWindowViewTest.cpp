// The settings window as the program shows it: the application delegate on the
// desktop backend, on an X server and a PulseAudio server of the test's own, over a
// real database and real preferences. Each pane is saved as a PNG under
// "screenshots" in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "apps/Vesk/Settings/SettingsRootView.hpp"
#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/QtEventPump.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;
using vesk::testing::pumpUntil;
using vesk::testing::ScopedEnv;

namespace {

// The program's object graph on a desktop of the test's own. `prepare` runs
// before launch, with the home folder set, to store preferences and dictionary terms.
class SettingsDesktop : public ::testing::Test {
 protected:
  vesk::testing::TempDir dir;
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  ScopedEnv home{"HOME", (dir.path() / "home").c_str()};
  ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
  std::unique_ptr<vesk::PlatformBackend> backend;
  std::unique_ptr<vesk::AppDelegate> app;

  void TearDown() override {
    if (app) app->applicationWillTerminate();
    app.reset();
    backend.reset();
  }

  vesk::DesktopBackend& desktop() { return static_cast<vesk::DesktopBackend&>(*backend); }

  void launch() {
    backend = vesk::DesktopBackend::make({.applicationId = "com.vesk.app",
                                          .preferencesDirectory = dir.path() / "preferences",
                                          .clock = nullptr,
                                          .makeSecrets = {}});
    ASSERT_NE(backend, nullptr);
    app = std::make_unique<vesk::AppDelegate>(
        backend->environment(
            vesk::VeskPaths::standard(),
            [](const std::filesystem::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
              return vesk::VeskStore::open(path.string());
            },
            // The settings need no speech: the pipeline runs without a recognizer.
            [](const corvane::ProgressHandler&) -> std::shared_ptr<vesk::Transcriber> {
              throw std::runtime_error("no recognizer in this test");
            }),
        vesk::AppComponents::standard(backend->loop()));
    app->applicationDidFinishLaunching();
    ASSERT_TRUE(pumpUntil([&] { return app->pipeline()->state().kind() == vesk::PipelineState::Kind::failed; }))
        << app->pipeline()->statusLabel();
  }

  QWidget& settingsWidget() { return *desktop().windows().widget(*app->settingsWindow()); }
  vesk::SettingsRootView& root() { return *settingsWidget().findChild<vesk::SettingsRootView*>(); }

  void open() {
    app->settingsWindow()->makeKeyAndOrderFront();
    ASSERT_TRUE(pumpUntil([&] { return settingsWidget().isVisible(); }));
  }

  void screenshot(const std::string& name) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    auto path = std::filesystem::path(SCREENSHOT_DIR) / (name + ".png");
    ASSERT_TRUE(settingsWidget().grab().save(QString::fromStdString(path.string())));
  }
};

TEST_F(SettingsDesktop, WindowOpensOnDictationAndKeepsTheChosenTabWhileHidden) {
  launch();
  open();
  auto& window = settingsWidget();
  EXPECT_EQ(window.windowTitle(), "Vesk Settings");
  EXPECT_EQ(window.size(), QSize(560, 480));
  EXPECT_EQ(window.minimumSize(), QSize(560, 480));
  auto& tabs = root().tabs();
  std::vector<std::string> labels;
  for (int i = 0; i < tabs.count(); ++i) labels.push_back(tabs.tabText(i).toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Dictation", "Cleanup", "Dictionary", "General", "AI Tools"}));
  EXPECT_EQ(tabs.currentIndex(), 0);
  EXPECT_GE(tabs.minimumWidth(), 540);
  EXPECT_GE(tabs.minimumHeight(), 440);

  tabs.setCurrentIndex(3);
  EXPECT_EQ(app->settingsWindowController()->model().selectedPane(), vesk::SettingsPane::general);
  window.close();
  EXPECT_FALSE(app->settingsWindow()->visible);
  open();
  EXPECT_EQ(root().tabs().currentIndex(), 3);

  // The permission help selects its pane and shows its note there.
  app->settingsWindowController()->showPermissionHelp(vesk::DesktopPermission::microphone);
  EXPECT_EQ(root().tabs().currentIndex(), 3);
  screenshot("settings-permission-microphone");
}

}  // namespace
