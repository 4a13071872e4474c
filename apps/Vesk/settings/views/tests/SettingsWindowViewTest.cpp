// The settings window as the program shows it: the application delegate on the
// desktop backend, on an X server and a PulseAudio server of the test's own, over a
// real database and real preferences. Each pane is saved as a PNG under
// "screenshots" in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/settings/views/DictionarySettingsView.hpp"
#include "apps/Vesk/settings/views/DictionaryTermList.hpp"
#include "apps/Vesk/settings/views/SettingsRootView.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/QtEventPump.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/XTestKeyboard.hpp"

using namespace std::chrono_literals;
using vesk::testing::pumpUntil;
using vesk::testing::ScopedEnv;

namespace {

// The first widget of a type inside `parent` (the views have no meta-objects of
// their own, so Qt's findChild cannot tell them apart).
template <class Widget>
Widget* widgetOfType(QWidget& parent) {
  for (auto* child : parent.findChildren<QWidget*>()) {
    if (auto* widget = dynamic_cast<Widget*>(child)) return widget;
  }
  return nullptr;
}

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

  // `prepare` runs on the backend before the application launches, to store preferences and secrets.
  void launch(const std::function<void(vesk::PlatformBackend&)>& prepare = {}) {
    backend = vesk::DesktopBackend::make({.applicationId = "com.vesk.app",
                                          .preferencesDirectory = dir.path() / "preferences",
                                          .clock = nullptr,
                                          .makeSecrets = {}});
    ASSERT_NE(backend, nullptr);
    if (prepare) prepare(*backend);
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
    ASSERT_TRUE(pumpUntil([&] {
      return app->pipeline()->state().kind() == vesk::PipelineState::Kind::failed &&
             !app->pipeline()->history().opening();
    })) << app->pipeline()->statusLabel();
  }

  QWidget& settingsWidget() { return *desktop().windows().widget(*app->settingsWindow()); }
  vesk::SettingsRootView& root() { return *widgetOfType<vesk::SettingsRootView>(settingsWidget()); }

  void open() {
    app->settingsWindow()->makeKeyAndOrderFront();
    ASSERT_TRUE(pumpUntil([&] { return settingsWidget().isVisible(); }));
  }

  void showTab(vesk::SettingsPane pane) {
    root().tabs().setCurrentIndex(static_cast<int>(pane));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  QWidget& page(vesk::SettingsPane pane) { return *root().tabs().widget(static_cast<int>(pane)); }
  template <class Widget>
  Widget& find(vesk::SettingsPane pane, const QString& text) {
    for (auto* widget : page(pane).findChildren<Widget*>()) {
      if (widget->property("text").toString() == text || widget->property("placeholderText").toString() == text) {
        return *widget;
      }
    }
    throw std::runtime_error("no widget " + text.toStdString());
  }

  void screenshot(QWidget& widget, const std::string& name) {
    vesk::testing::pumpFor(100ms);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    auto path = std::filesystem::path(SCREENSHOT_DIR) / (name + ".png");
    ASSERT_TRUE(widget.grab().save(QString::fromStdString(path.string())));
  }
  void screenshot(const std::string& name) { screenshot(settingsWidget(), name); }
};

// Types into `field`, which has the focus, through the X server, as a user's keyboard
// does, and waits until the field shows the text added to what it held.
bool type(vesk::testing::XTestKeyboard& keyboard, QLineEdit& field, const std::string& text) {
  const QString expected = field.text() + QString::fromStdString(text);
  for (char c : text) {
    bool shifted = std::isupper(static_cast<unsigned char>(c)) != 0;
    std::string keysym = c == ' ' ? "space" : c == ',' ? "comma" : std::string(1, c);
    if (shifted) keyboard.key("Shift_L", true);
    keyboard.key(keysym, true);
    keyboard.key(keysym, false);
    if (shifted) keyboard.key("Shift_L", false);
  }
  return pumpUntil([&] { return field.text() == expected; });
}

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

// The fields take the Control-key editing shortcuts, and Control-W closes the
// window, which is when a clean-up setting typed there reaches dictation.
TEST_F(SettingsDesktop, ControlKeysEditTheFieldsAndControlWClosesAndAppliesTheSettings) {
  launch();
  auto& pipeline = *app->pipeline();
  ASSERT_TRUE(pumpUntil([&] { return pipeline.cleanupDescription() == "Cleanup: off"; }));
  open();
  showTab(vesk::SettingsPane::cleanup);
  auto& model = find<QLineEdit>(vesk::SettingsPane::cleanup, "auto-detect from the server");
  vesk::testing::XTestKeyboard hands;
  ASSERT_TRUE(hands.isOpen());
  // Each chord goes through the X server: the test waits for what it does.
  auto chord = [&](const std::string& key, const std::function<bool()>& done) {
    hands.key("Control_L", true);
    hands.key(key, true);
    hands.key(key, false);
    hands.key("Control_L", false);
    return pumpUntil(done);
  };
  settingsWidget().activateWindow();
  model.setFocus();
  ASSERT_TRUE(pumpUntil([&] { return model.hasFocus(); }));
  ASSERT_TRUE(type(hands, model, "qwen"));
  ASSERT_TRUE(chord("a", [&] { return model.selectedText() == "qwen"; }));
  ASSERT_TRUE(chord("x", [&] { return model.text().isEmpty(); }));
  EXPECT_FALSE(backend->preferences().contains("cleanupModel"));
  ASSERT_TRUE(chord("v", [&] { return model.text() == "qwen"; }));
  ASSERT_TRUE(chord("v", [&] { return model.text() == "qwenqwen"; }));
  ASSERT_TRUE(chord("z", [&] { return model.text() == "qwen"; }));
  EXPECT_EQ(backend->preferences().string("cleanupModel"), "qwen");
  EXPECT_EQ(pipeline.cleanupDescription(), "Cleanup: off");

  ASSERT_TRUE(chord("w", [&] { return !settingsWidget().isVisible(); }));
  EXPECT_FALSE(app->settingsWindow()->visible);
  EXPECT_TRUE(pumpUntil([&] { return pipeline.cleanupDescription() == "Cleanup: qwen @ http://localhost:1234/v1"; }))
      << pipeline.cleanupDescription();
}

// Every pane over stored preferences, a secret key and a real dictionary, each
// driven through its widgets.
TEST_F(SettingsDesktop, EveryPaneRendersItsModelAndPassesEditsOn) {
  vesk::testing::LocalHttpServer chat;
  chat.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"choices":[{"message":{"content":"So this is a test of the cleanup endpoint."}}]})",
                         "application/json");
  });
  chat.start();
  launch([&](vesk::PlatformBackend& platform) {
    auto& prefs = platform.preferences();
    prefs.set("pttKeycode", 61);
    prefs.set("cleanupURL", chat.baseURL() + "/v1");
    prefs.set("cleanupModel", "qwen3-4b");
    prefs.set("cleanupTimeoutMs", 2500);
    prefs.set("cleanupReasoning", "low");
    prefs.set("micIdleMinutes", 20);
    platform.secrets().setSecret("cleanupAPIKey", "sk-local-test");
  });
  auto& store = *app->pipeline()->store();
  store.addDictionaryTerm("Kubernetes", {"cooper netties", "kube"});
  store.addDictionaryTerm("Siobhan", {"Shivon"});
  auto disabled = store.addDictionaryTerm("Zorbanet", {});
  store.updateDictionaryTerm(disabled, "Zorbanet", {}, false);
  auto& model = app->settingsWindowController()->model();
  open();
  using vesk::SettingsPane;

  // Dictation: the stored key is chosen; another choice goes to the pipeline.
  EXPECT_TRUE(find<QRadioButton>(SettingsPane::dictation, "Right Alt (AltGr)").isChecked());
  screenshot("settings-dictation");
  find<QRadioButton>(SettingsPane::dictation, "Right Ctrl").click();
  EXPECT_EQ(app->pipeline()->pttKey().keycode, 62);

  // Cleanup: the stored settings, the key masked, and a test against the local server.
  showTab(SettingsPane::cleanup);
  auto& key = find<QLineEdit>(SettingsPane::cleanup, "optional");
  EXPECT_EQ(key.text(), "sk-local-test");
  EXPECT_EQ(key.echoMode(), QLineEdit::Password);
  EXPECT_EQ(find<QLineEdit>(SettingsPane::cleanup, "auto-detect from the server").text(), "qwen3-4b");
  auto& reasoning = *page(SettingsPane::cleanup).findChild<QComboBox*>();
  EXPECT_EQ(reasoning.currentText(), "Low");
  auto& test = find<QPushButton>(SettingsPane::cleanup, "Test");
  test.click();
  EXPECT_EQ(test.text(), "Testing…");
  EXPECT_FALSE(test.isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return !model.cleanup().testing(); }));
  EXPECT_EQ(test.text(), "Test");
  screenshot("settings-cleanup");

  // Dictionary: the terms read when the tab shows; one typed in through the keyboard.
  showTab(SettingsPane::dictionary);
  ASSERT_TRUE(pumpUntil([&] { return model.dictionary().entries().size() == 3u; }));
  screenshot("settings-dictionary");
  auto& term = find<QLineEdit>(SettingsPane::dictionary, "Siobhan");
  auto& add = find<QPushButton>(SettingsPane::dictionary, "Add");
  EXPECT_FALSE(add.isEnabled());
  vesk::testing::XTestKeyboard hands;
  ASSERT_TRUE(hands.isOpen());
  term.activateWindow();
  term.setFocus();
  ASSERT_TRUE(pumpUntil([&] { return term.hasFocus(); }));
  ASSERT_TRUE(type(hands, term, "Vesk"));
  EXPECT_EQ(model.dictionary().newTerm(), "Vesk");
  EXPECT_TRUE(add.isEnabled());
  add.click();
  ASSERT_TRUE(pumpUntil([&] { return !model.dictionary().waiting(); }));
  EXPECT_EQ(term.text(), "");
  EXPECT_EQ(app->pipeline()->dictionaryEntries().size(), 4u);
  // Adding it again fails with the store's message under the form.
  term.setFocus();
  ASSERT_TRUE(type(hands, term, "Vesk"));
  add.click();
  ASSERT_TRUE(pumpUntil([&] { return model.dictionary().errorMessage().has_value(); }));
  screenshot("settings-dictionary-error");
  // The edit sheet of a row.
  model.dictionary().beginEdit(model.dictionary().entries().front());
  auto* sheet = widgetOfType<vesk::DictionarySettingsView>(page(SettingsPane::dictionary))->sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return sheet->isVisible(); }));
  screenshot(*sheet, "settings-dictionary-edit-sheet");
  sheet->reject();
  EXPECT_FALSE(model.dictionary().editing());

  // General: the stored idle minutes; launch at login writes the autostart entry.
  showTab(SettingsPane::general);
  auto& spin = *page(SettingsPane::general).findChild<QSpinBox*>();
  EXPECT_TRUE(spin.isVisible());
  EXPECT_EQ(spin.value(), 20);
  find<QCheckBox>(SettingsPane::general, "Launch Vesk at login").click();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "autostart" / "vesk.desktop"));
  screenshot("settings-general");
  find<QCheckBox>(SettingsPane::general, "Pause microphone when idle").click();
  EXPECT_FALSE(spin.isVisible());
  EXPECT_EQ(app->pipeline()->micIdleMinutes(), 0);

  showTab(SettingsPane::aiTools);
  screenshot("settings-window-ai-tools");
}

// A thousand terms: every one listed in the store's order, the form scrolling the
// list, and each part of a row taking its click.
TEST_F(SettingsDesktop, DictionaryTabListsAThousandTermsWhoseRowsTakeTheirClicks) {
  constexpr int terms = 1000;
  launch([](vesk::PlatformBackend&) {
    const auto path = vesk::VeskPaths::standard().store;
    std::filesystem::create_directories(path.parent_path());
    auto store = vesk::VeskStore::open(path.string());
    for (int i = terms - 1; i >= 0; --i) {
      char term[16];
      std::snprintf(term, sizeof term, "Term%04d", i);
      std::vector<std::string> aliases;
      if (i % 2 == 0) aliases = {"wrong" + std::to_string(i), "other" + std::to_string(i)};
      store->addDictionaryTerm(term, aliases);
    }
  });
  auto& model = app->settingsWindowController()->model().dictionary();
  open();
  showTab(vesk::SettingsPane::dictionary);
  auto& list = widgetOfType<vesk::DictionarySettingsView>(page(vesk::SettingsPane::dictionary))->list();
  // The user's pointer, through the X server: a button of a row's part, and the wheel.
  vesk::testing::XTestKeyboard hands;
  ASSERT_TRUE(hands.isOpen());
  const auto press = [&](int row, vesk::DictionaryTermList::Part part, unsigned button,
                         const std::function<bool()>& done) {
    const QPoint at = list.viewport()->mapToGlobal(list.partRect(row, part).center());
    hands.click(at.x(), at.y(), button);
    return pumpUntil(done);
  };
  using Part = vesk::DictionaryTermList::Part;
  ASSERT_TRUE(pumpUntil([&] { return list.count() == terms; }));
  const auto row = [&](int at) { return list.model()->index(at, 0).data(Qt::AccessibleTextRole).toString(); };
  EXPECT_EQ(row(0), "Term0000\nwrong0, other0");
  EXPECT_EQ(row(1), "Term0001\nno wrong spellings listed");
  EXPECT_EQ(row(terms - 1), "Term0999\nno wrong spellings listed");
  // As tall as its rows: the form scrolls them, the list itself never does.
  EXPECT_EQ(list.height(), list.visualRect(list.model()->index(0, 0)).height() * terms);
  QScrollBar* form = page(vesk::SettingsPane::dictionary).findChild<QScrollArea*>()->verticalScrollBar();
  EXPECT_GT(form->maximum(), list.height() - 480);
  screenshot("settings-dictionary-1000-terms");

  // The switch, then the term, of the second row.
  settingsWidget().activateWindow();
  ASSERT_TRUE(press(1, Part::toggle, 1, [&] { return !model.entries()[1].enabled; }));
  EXPECT_EQ(model.entries().size(), static_cast<std::size_t>(terms));
  EXPECT_FALSE(app->pipeline()->store()->listDictionary()[1].enabled);
  EXPECT_TRUE(model.entries()[0].enabled);
  ASSERT_TRUE(press(1, Part::term, 1, [&] { return model.editing().has_value(); }));
  EXPECT_EQ(model.editing()->term, "Term0001");
  model.cancelEdit();
  // The wheel over the rows scrolls the form.
  ASSERT_TRUE(press(2, Part::term, 5, [&] { return form->value() > 0; }));
  // The bin of the last row, once the form is scrolled to the end.
  form->setValue(form->maximum());
  ASSERT_TRUE(press(terms - 1, Part::remove, 1, [&] { return list.count() == terms - 1; }));
  EXPECT_EQ(row(terms - 2), "Term0998\nwrong998, other998");
  EXPECT_EQ(app->pipeline()->dictionaryEntries().size(), static_cast<std::size_t>(terms - 1));
  screenshot("settings-dictionary-1000-terms-end");
}

// A preferences file cut short: what it held whole before the damage is kept (the
// chosen key), and every pane says that the rest is back at the defaults, naming the
// settings kept as the window does. A value the damage may have cut is not kept.
TEST_F(SettingsDesktop, ADamagedPreferencesFileIsSaidAboveEveryPaneAndKeepsWhatItHeldWhole) {
  const auto file = dir.path() / "preferences" / "com.vesk.app.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "{\n  \"pttKeycode\": 62,\n  \"cleanupModel\": \"qwen3-4b\",\n  \"micIdleMin";
  launch();
  EXPECT_EQ(app->pipeline()->pttKey().keycode, 62);
  open();
  const std::string said = "Your settings could not be read whole: " + file.string() +
                           " is not valid JSON; the settings written whole before the damage are kept (Model "
                           "(Cleanup), Push-to-talk key (Dictation)), the others start from the defaults. It is kept "
                           "aside at the first change.";
  for (const auto& tab : vesk::settingsTabs) {
    showTab(tab.pane);
    const auto* note = page(tab.pane).findChild<QLabel*>();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible()) << tab.label;
    EXPECT_TRUE(note->text().endsWith(QString::fromStdString(said))) << note->text().toStdString();
  }
  showTab(vesk::SettingsPane::dictation);
  EXPECT_TRUE(find<QRadioButton>(vesk::SettingsPane::dictation, "Right Ctrl").isChecked());
  screenshot("settings-preferences-damaged");
}

// A value that runs into the damage may have been cut (6 of 62, 3 of 30): it is not kept,
// nor said to be.
class DamagedSettings : public SettingsDesktop {
 protected:
  std::string launchWith(const std::string& text) {
    const auto file = dir.path() / "preferences" / "com.vesk.app.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    launch();
    open();
    const auto* note = page(vesk::SettingsPane::dictation).findChild<QLabel*>();
    return note != nullptr ? note->text().toStdString() : std::string();
  }
};

TEST_F(DamagedSettings, TheKeyCutShortIsNotKept) {
  const auto note = launchWith(R"({"cleanupURL": "http://localhost:8080/v1", "pttKeycode": 6)");
  EXPECT_EQ(app->pipeline()->pttKey().keycode, vesk::PTTKey::rightCommand().keycode);
  EXPECT_NE(note.find("are kept (Base URL (Cleanup)), the others start from the defaults"), std::string::npos) << note;
  EXPECT_EQ(note.find("pttKeycode"), std::string::npos) << note;
}

TEST_F(DamagedSettings, TheIdleMinutesCutShortAreNotKept) {
  const auto note = launchWith(R"({"pttKeycode": 62, "micIdleMinutes": 3)");
  EXPECT_EQ(app->pipeline()->pttKey().keycode, 62);
  EXPECT_EQ(app->pipeline()->micIdleMinutes(), 0);
  EXPECT_NE(note.find("are kept (Push-to-talk key (Dictation)), the others start from the defaults"), std::string::npos)
      << note;
}

// Without a database the dictionary tab shows only its notice.
TEST_F(SettingsDesktop, DictionaryTabWithoutADatabaseShowsTheNotice) {
  // A folder where the database file would be: the store cannot open.
  std::filesystem::create_directories(dir.path() / "home" / "Library" / "Application Support" / "Vesk" / "vesk.sqlite");
  launch();
  ASSERT_EQ(app->pipeline()->store(), nullptr);
  open();
  showTab(vesk::SettingsPane::dictionary);
  EXPECT_FALSE(find<QLabel>(vesk::SettingsPane::dictionary, "Dictionary unavailable").isHidden());
  screenshot("settings-dictionary-unavailable");
}

// From the window as the program shows it: vesk-mcp (beside the test program, as it
// lies beside Vesk) installed into each client in the test's home, then the handshake.
TEST_F(SettingsDesktop, AIToolsPaneInstallsIntoEachClientAndPassesTheHandshake) {
  launch();
  open();
  showTab(vesk::SettingsPane::aiTools);
  QWidget& pane = page(vesk::SettingsPane::aiTools);
  const auto label = [&](const char* name) { return pane.findChild<QLabel*>(name)->text().toStdString(); };
  ASSERT_TRUE(pumpUntil([&] { return label("status-codex") == "Not detected"; }));
  for (const char* install : {"install-claude", "install-opencode", "install-codex"}) {
    pane.findChild<QPushButton*>(install)->click();
  }
  ASSERT_TRUE(pumpUntil([&] {
    return label("status-codex") == "Installed (~/.codex/config.toml)" &&
           label("status-opencode") == "Installed (~/.config/opencode/opencode.json)" &&
           pane.findChild<QLineEdit*>("pending-command-claude")->isVisible();
  }));
  screenshot("settings-ai-tools-installed");

  pane.findChild<QPushButton*>("test-server")->click();
  ASSERT_TRUE(pumpUntil([&] { return label("test-result") == "5 tools available \u2713"; }));
  QScrollBar* scroll = pane.findChild<QScrollArea*>()->verticalScrollBar();
  scroll->setValue(scroll->maximum());
  screenshot("settings-ai-tools-handshake");
}

}  // namespace
