// The application's desktop face in this process on a display of the test's own
// with a tray host (trayer): the tray menu open and following the pipeline live,
// the indicator in two looks, and the library and settings windows. Each view is
// saved as a PNG of the whole screen under "screenshots" in the build folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>

#include "Corvane/Shared/Download/Repo.hpp"
#include "apps/Vesk/StatusItemController.hpp"
#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/desktop/tests/DesktopApp.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "apps/Vesk/tests/KeptDictations.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "platform/app/desktop/QtStatusWindow.hpp"
#include "platform/net/NetError.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/QtEventPump.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;
using vesk::testing::pumpFor;
using vesk::testing::pumpUntil;

using vesk::testing::DesktopApp;
using vesk::testing::SilentTranscriber;
using vesk::testing::silentTranscriber;

namespace {

void screenshot(const std::string& name) { vesk::testing::saveScreenshot(SCREENSHOT_DIR, name); }

QAction* actionTitled(QMenu& menu, const QString& title) {
  for (auto* action : menu.actions()) {
    if (action->text() == title) return action;
  }
  return nullptr;
}

}  // namespace

TEST(DesktopViews, TrayMenuIndicatorAndWindowsOnScreen) {
  DesktopApp desktopApp(true);
  ASSERT_NE(desktopApp.backend, nullptr);
  auto& backend = desktopApp.backend;
  auto& desktop = desktopApp.desktop();
  auto& app = *desktopApp.app;
  auto& pipeline = *app.pipeline();
  ASSERT_TRUE(pumpUntil([&] { return pipeline.state().kind() == vesk::PipelineState::Kind::ready; }))
      << pipeline.statusLabel();

  // The tray icon with the pipeline's state in its menu, following it while the menu is open.
  ASSERT_EQ(desktop.statusBar().icons().size(), 1u);
  auto& icon = *desktop.statusBar().icons()[0];
  ASSERT_TRUE(pumpUntil([&] { return icon.trayIcon().isVisible(); })) << "no tray icon in the tray host";
  // The tray follows the status item a quarter of a second later.
  EXPECT_TRUE(pumpUntil([&] { return icon.trayIcon().toolTip() == "Vesk — hold right Super to dictate"; }))
      << icon.trayIcon().toolTip().toStdString();
  QMenu* menu = icon.menu();
  ASSERT_NE(menu, nullptr);
  menu->popup(QPoint(1000, 40));
  ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
  auto readyLabel = QString::fromStdString(pipeline.statusLabel());
  EXPECT_NE(actionTitled(*menu, readyLabel), nullptr) << readyLabel.toStdString();
  QAction* quit = actionTitled(*menu, "Quit Vesk");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));
  pipeline.setDictationEnabled(false);
  auto disabledLabel = QString::fromStdString(pipeline.statusLabel());
  ASSERT_NE(disabledLabel, readyLabel);
  EXPECT_TRUE(pumpUntil([&] { return actionTitled(*menu, disabledLabel) != nullptr; }));
  pumpFor(300ms);
  screenshot("tray-menu");
  menu->hide();
  pipeline.setDictationEnabled(true);

  // The Permissions alert: the marks render, the texts are this desktop's. It runs
  // modally, so it is looked at and closed (OK) from inside.
  QAction* permissions = actionTitled(*menu, "Permissions…");
  ASSERT_NE(permissions, nullptr);
  QString alertText;
  bool alertClosed = false;
  std::function<void()> lookAtAlert = [&] {
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (alert == nullptr || !alert->isVisible()) return QTimer::singleShot(50, lookAtAlert);
    alertText = alert->informativeText();
    QTimer::singleShot(300, [&, alert] {
      screenshot("permissions-alert");
      alert->defaultButton()->click();
      alertClosed = true;
    });
  };
  QTimer::singleShot(50, lookAtAlert);
  permissions->trigger();
  ASSERT_TRUE(pumpUntil([&] { return alertClosed; }));
  EXPECT_TRUE(alertText.startsWith("✓ X display — needed for the right Super hotkey")) << alertText.toStdString();

  // The indicator: a frameless, click-through panel on top that takes no focus.
  pipeline.indicator().show(vesk::IndicatorState::listening, [] { return 0.2f; });
  const auto* panel = pipeline.indicator().panel();
  QWidget* panelWidget = desktop.windows().widget(*panel);
  ASSERT_NE(panelWidget, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return panelWidget->isVisible(); }));
  for (auto flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowTransparentForInput,
                    Qt::WindowDoesNotAcceptFocus}) {
    EXPECT_TRUE(panelWidget->windowFlags().testFlag(flag)) << flag;
  }
  EXPECT_EQ(panelWidget->geometry(), QRect(1280 / 2 - 110, 800 - 120 - 48, 220, 48));
  pumpFor(300ms);
  screenshot("indicator-listening");
  pipeline.indicator().transition(vesk::IndicatorState::transcribing);
  pumpFor(600ms);
  screenshot("indicator-transcribing");
  pipeline.indicator().hide();
  EXPECT_TRUE(pumpUntil([&] { return !panelWidget->isVisible(); }));

  // The library window: its size and minimum size, and the frame saved when the user moves it.
  app.mainWindow()->makeKeyAndOrderFront();
  QWidget* library = desktop.windows().widget(*app.mainWindow());
  ASSERT_NE(library, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return library->isVisible(); }));
  EXPECT_EQ(library->size(), QSize(1100, 720));
  EXPECT_EQ(library->minimumSize(), QSize(860, 520));
  EXPECT_EQ(library->windowTitle(), "Vesk");
  library->move(40, 60);
  EXPECT_TRUE(pumpUntil([&] {
    return backend->preferences().string("NSWindow Frame VeskMainWindow") == "40 20 1100 720";
  })) << backend->preferences().string("NSWindow Frame VeskMainWindow").value_or("(none)");
  pumpFor(300ms);
  screenshot("library-window");
  library->close();
  EXPECT_FALSE(app.mainWindow()->visible);

  // The settings window, opened from the menu's "Settings…" item.
  QAction* settings = actionTitled(*menu, "Settings…");
  ASSERT_NE(settings, nullptr);
  settings->trigger();
  QWidget* settingsWidget = desktop.windows().widget(*app.settingsWindow());
  ASSERT_NE(settingsWidget, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return settingsWidget->isVisible(); }));
  EXPECT_EQ(settingsWidget->size(), QSize(560, 480));
  EXPECT_EQ(settingsWidget->minimumSize(), QSize(560, 480));
  pumpFor(300ms);
  screenshot("settings-window");
  settingsWidget->close();
  EXPECT_FALSE(app.settingsWindow()->visible);
}

TEST(DesktopViews, WithoutATrayTheStatusWindowCarriesTheMenu) {
  DesktopApp desktopApp(false);
  ASSERT_NE(desktopApp.backend, nullptr);
  auto& desktop = desktopApp.desktop();
  auto& app = *desktopApp.app;
  ASSERT_TRUE(pumpUntil([&] { return app.pipeline()->state().kind() == vesk::PipelineState::Kind::ready; }));

  auto& icon = *desktop.statusBar().icons()[0];
  ASSERT_TRUE(pumpUntil([&] { return icon.window() != nullptr && icon.window()->isVisible(); }));
  EXPECT_FALSE(icon.trayIcon().isVisible());
  auto& button = icon.window()->menuButton();
  ASSERT_EQ(button.menu(), icon.menu());
  // The button runs the menu until it closes: the look is taken from inside, once the
  // menu is up and has had a moment to draw.
  bool shown = false;
  std::function<void()> lookAtMenu = [&] {
    if (!icon.menu()->isVisible()) return QTimer::singleShot(50, lookAtMenu);
    shown = true;
    QTimer::singleShot(300, [&] {
      screenshot("status-window");
      icon.menu()->hide();
    });
  };
  QTimer::singleShot(50, lookAtMenu);
  button.showMenu();
  EXPECT_TRUE(shown);
  EXPECT_NE(actionTitled(*icon.menu(), "Quit Vesk"), nullptr);
}

// The status window's heading takes a second line while a paste waits: the window grows
// to hold it, and the note under it moves down, as the heading goes back to one line.
TEST(DesktopViews, TheStatusWindowHoldsAHeadingOfTwoLines) {
  DesktopApp desktopApp(false);
  ASSERT_NE(desktopApp.backend, nullptr);
  auto& icon = *desktopApp.desktop().statusBar().icons()[0];
  ASSERT_TRUE(pumpUntil([&] { return icon.window() != nullptr && icon.window()->isVisible(); }));
  icon.window()->hide();
  // The desktop's font as a larger theme sets it, and a window of its own, which the
  // application's status line does not present again.
  const QFont font = QApplication::font();
  QFont larger = font;
  larger.setPointSizeF(font.pointSizeF() * 1.4);
  QApplication::setFont(larger);
  platform::app::desktop::QtStatusWindow window;
  const auto labels = window.findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  QLabel* heading = labels[0]->wordWrap() && labels[0]->text().isEmpty() ? labels[0] : labels[1];
  QLabel* note = heading == labels[0] ? labels[1] : labels[0];
  const auto apart = [&] {
    return heading->geometry().bottom() < note->geometry().top() &&
           heading->height() >= heading->heightForWidth(heading->width()) &&
           note->geometry().bottom() < window.height();
  };
  const QString pasting = "Vesk — waiting for a window to take the dictation; hold right Super to dictate again";
  for (const auto& text : {QString("Vesk — hold right Super to dictate"), pasting, QString("Vesk — ready"), pasting}) {
    window.present(icon.trayIcon().icon(), text, icon.menu());
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    pumpFor(300ms);
    EXPECT_TRUE(apart()) << text.toStdString() << ": heading " << heading->geometry().bottom() << ", note from "
                         << note->geometry().top() << " to " << note->geometry().bottom() << " in " << window.height();
  }
  screenshot("status-window-pasting");
  QApplication::setFont(font);
}

// The status line while the recognizer downloads and after its download failed: the
// menu keeps its width, the whole failure is the line's tooltip.
TEST(DesktopViews, TheTrayMenuShowsADownloadAndAFailureWithinItsWidth) {
  std::promise<void> fail;
  auto failing = fail.get_future().share();
  const std::string failure =
      "Failed to download the file list of Tindrel/dezerura-var-0.6i-r3-idudoz: The hub answered HTTP 404 (not found) "
      "for http://127.0.0.1:8000/api/models/Tindrel/dezerura-var-0.6i-r3-idudoz/tree/main";
  DesktopApp desktopApp(true, [&](const corvane::ProgressHandler& onProgress) -> std::shared_ptr<vesk::Transcriber> {
    corvane::FileTransfer transfer{"Encoder.mlmodelc/weights/weight.bin", 6'900'000, 50'000'000};
    transfer.downloadBytesWritten = 120'000'000;
    transfer.downloadTotalBytes = 640'000'000;
    onProgress({0.1, corvane::DownloadPhase::downloading(1, 9), transfer});
    failing.wait_for(vesk::testing::patience);  // bounded: a test that fails early still ends
    throw std::runtime_error(failure);
  });
  ASSERT_NE(desktopApp.backend, nullptr);
  auto& app = *desktopApp.app;
  auto& icon = *desktopApp.desktop().statusBar().icons()[0];
  ASSERT_TRUE(pumpUntil([&] { return icon.trayIcon().isVisible(); })) << "no tray icon in the tray host";
  QMenu* menu = icon.menu();
  const QString downloading = "Loading models… Parakeet TDT v3: 120 of 640 MB";
  menu->popup(QPoint(1000, 40));
  ASSERT_TRUE(pumpUntil([&] { return actionTitled(*menu, downloading) != nullptr; })) << app.pipeline()->statusLabel();
  pumpFor(300ms);
  screenshot("tray-menu-downloading");
  const int downloadingWidth = menu->width();

  fail.set_value();
  ASSERT_TRUE(pumpUntil([&] { return app.pipeline()->state().kind() == vesk::PipelineState::Kind::failed; }));
  const auto label = QString::fromStdString("Startup failed: " + failure);
  QAction* line = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    line = actionTitled(*menu, label.left(vesk::StatusItemController::menuLineCharacters - 1) + "…");
    return line != nullptr;
  }));
  EXPECT_EQ(line->toolTip(), label);
  menu->hide();
  menu->popup(QPoint(1000, 40));
  ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
  pumpFor(300ms);
  screenshot("tray-menu-startup-failed");
  EXPECT_LE(menu->width(), downloadingWidth + 40);
  menu->hide();
}

// A backlog of kept dictations is stored in the background: the tray menu says so
// while the store takes it, and Vesk is ready meanwhile.
TEST(DesktopViews, TheTrayMenuSaysWhileKeptDictationsAreStored) {
  std::shared_ptr<vesk::testing::GatedStore> gated;
  DesktopApp desktopApp(
      true, silentTranscriber,
      [&](const std::filesystem::path&) -> std::shared_ptr<vesk::VeskStoreProtocol> { return gated; },
      [&] {
        const auto paths = vesk::VeskPaths::standard();
        std::filesystem::create_directories(paths.applicationDirectory);
        vesk::testing::writeKeptDictations(paths.applicationDirectory / vesk::PendingDictations::fileName, 2500);
        gated = std::make_shared<vesk::testing::GatedStore>(paths.store);
      });
  ASSERT_NE(desktopApp.backend, nullptr);
  auto& pipeline = *desktopApp.app->pipeline();
  ASSERT_TRUE(pumpUntil([&] { return pipeline.state().kind() == vesk::PipelineState::Kind::ready; }));
  auto& icon = *desktopApp.desktop().statusBar().icons()[0];
  ASSERT_TRUE(pumpUntil([&] { return icon.trayIcon().isVisible(); })) << "no tray icon in the tray host";
  QMenu* menu = icon.menu();
  menu->popup(QPoint(1000, 40));
  ASSERT_TRUE(pumpUntil([&] { return actionTitled(*menu, "Ready — storing kept dictations (0 of 2500)") != nullptr; }))
      << pipeline.statusLabel();
  pumpFor(300ms);
  screenshot("tray-menu-storing-kept-dictations");
  gated->open();
  EXPECT_TRUE(pumpUntil([&] { return actionTitled(*menu, "Ready — hold right Super") != nullptr; }))
      << pipeline.statusLabel();
  menu->hide();
}

// While the recognizer loads (the hub sends nothing), on a desktop without a tray: the
// status window's heading says that the key works once the models are ready.
TEST(DesktopViews, WhileTheModelsLoadTheStatusWindowDoesNotPromiseTheKey) {
  std::promise<void> load;
  auto loading = load.get_future().share();
  DesktopApp desktopApp(false, [&](const corvane::ProgressHandler&) -> std::shared_ptr<vesk::Transcriber> {
    loading.wait_for(vesk::testing::patience);  // bounded: a test that fails early still ends
    return std::make_shared<SilentTranscriber>();
  });
  ASSERT_NE(desktopApp.backend, nullptr);
  auto& app = *desktopApp.app;
  auto& icon = *desktopApp.desktop().statusBar().icons()[0];
  ASSERT_TRUE(pumpUntil([&] { return icon.window() != nullptr && icon.window()->isVisible(); }));
  EXPECT_EQ(app.pipeline()->state().kind(), vesk::PipelineState::Kind::loadingModels);
  const auto headingShown = [&](const QString& heading) {
    return [&icon, heading] {
      for (auto* label : icon.window()->findChildren<QLabel*>())
        if (label->text() == heading) return true;
      return false;
    };
  };
  ASSERT_TRUE(pumpUntil(headingShown("Vesk — loading models: hold right Super to dictate once they are ready")));
  pumpFor(300ms);
  screenshot("status-window-loading");
  load.set_value();
  EXPECT_TRUE(pumpUntil(headingShown("Vesk — hold right Super to dictate")));
}

// A first start that cannot reach the hub, on a desktop without a tray: the status
// window's heading says that start-up failed instead of promising the key, and the
// status line says what failed, where, and what to do.
TEST(DesktopViews, AFailedFirstStartSaysSoInTheStatusWindow) {
  const std::string repository = corvane::Repo(corvane::Repo::Case::parakeetV3).remotePath();
  DesktopApp desktopApp(false, [&](const corvane::ProgressHandler&) -> std::shared_ptr<vesk::Transcriber> {
    throw platform::net::URLError(platform::net::URLError::Code::cannotFindHost, "Could not resolve host: hub.invalid",
                                  "http://127.0.0.1:9/api/models/" + repository + "/tree/main");
  });
  ASSERT_NE(desktopApp.backend, nullptr);
  auto& app = *desktopApp.app;
  ASSERT_TRUE(pumpUntil([&] { return app.pipeline()->state().kind() == vesk::PipelineState::Kind::failed; }));
  EXPECT_EQ(app.pipeline()->statusLabel(),
            "Startup failed: could not download Parakeet TDT v3 from " + repository +
                " on http://127.0.0.1:9: A server with the specified hostname could not be found. (Could not resolve "
                "host: hub.invalid) while fetching its file list. Check the network and REGISTRY_URL (the model hub "
                "or mirror to download from), then quit and start Vesk again; what is downloaded already is kept.");

  auto& icon = *desktopApp.desktop().statusBar().icons()[0];
  ASSERT_TRUE(pumpUntil([&] { return icon.window() != nullptr && icon.window()->isVisible(); }));
  const QString heading = "Vesk — start-up failed, so dictation is off (the menu says why)";
  const auto headingShown = [&] {
    for (auto* label : icon.window()->findChildren<QLabel*>())
      if (label->text() == heading) return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil(headingShown));
  auto& button = icon.window()->menuButton();
  bool failureShown = false;
  QTimer::singleShot(500, [&] {
    failureShown =
        actionTitled(*icon.menu(),
                     QString::fromStdString(vesk::prefixCharacters(
                         app.pipeline()->statusLabel(), vesk::StatusItemController::menuLineCharacters - 1)) +
                         "…") != nullptr;
    screenshot("status-window-startup-failed");
    icon.menu()->hide();
  });
  button.showMenu();
  EXPECT_TRUE(failureShown);
}
