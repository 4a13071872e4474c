// One dictation through the real program on a desktop of the test's own: Xvfb,
// a PulseAudio server whose microphone carries exactly the audio the test writes,
// the Vesk program against a home of its own with the stand-in recognizer, and a
// plain text field holding the focus. The test's hands hold the push-to-talk key
// through XTest while the speech plays. The recognizer is either in the program's
// model cache already or on a mirror that the program downloads it from, as a user
// with real models would. The clipboard that the paste puts back is the program's to
// serve until it quits: then it goes to the clipboard manager where one runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/tests/support/ModelMirror.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/tests/StoreLock.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "platform/app/desktop/X11Session.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/QtEventPump.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TextField.hpp"
#include "tests/support/X11Windows.hpp"
#include "tests/support/XTestKeyboard.hpp"

using namespace std::chrono_literals;
using vesk::testing::clipboardText;
using vesk::testing::linesOf;
using vesk::testing::readFieldStatus;
using vesk::testing::StoreLock;
using vesk::testing::waitFor;
namespace fs = std::filesystem;

namespace {

// The stand-in recognizer's word pieces: the fixture's speech reads "zorb ships today".
const std::vector<std::string> pieces = {"\u2581zorb", "\u2581ships", "\u2581today"};

// The speech library's model cache of the program's home, where it keeps the recognizer.
fs::path recognizerCache(const fs::path& home) {
  std::string sharedHome = getenv("HOME");
  setenv("HOME", home.c_str(), 1);
  fs::path cache = corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3);
  setenv("HOME", sharedHome.c_str(), 1);
  return cache;
}

// The store's database file in the program's home, and its file of kept dictations.
fs::path storeOf(const fs::path& programHome) { return programHome / "Library/Application Support/Vesk/vesk.sqlite"; }
fs::path keptFileOf(const fs::path& programHome) {
  return programHome / "Library/Application Support/Vesk/pending-dictations.jsonl";
}

// Xfce's clipboard manager (its settings daemon) and its clipboard history (clipman,
// which copies each new content of the clipboard at once), on a session bus of their own
// (which also ends the settings store they start). Either claims CLIPBOARD_MANAGER only
// while no program holds it. In an Xfce session the settings daemon comes first and holds
// it: it copies nothing as it comes, only what an owner that goes hands it. Without the
// settings daemon, as on another desktop, the history holds it.
class ClipboardManager {
 public:
  enum class Holder { settingsDaemon, history };
  explicit ClipboardManager(const fs::path& folder, Holder holder = Holder::settingsDaemon)
      : bus_("unix:path=" + (folder / "session-bus").string()),
        sessionBus_({"dbus-daemon", "--session", "--nofork", "--address=" + bus_}, folder / "dbus.log") {
    if (holder == Holder::settingsDaemon) {
      settings_.emplace(std::vector<std::string>{"xfsettingsd", "--no-daemon"}, folder / "xfsettingsd.log",
                        environment(folder));
      EXPECT_TRUE(waitFor([] { return platform::app::desktop::selectionOwned("CLIPBOARD_MANAGER"); }))
          << settings_->logText();
    }
    history_.emplace(std::vector<std::string>{"xfce4-clipman"}, folder / "clipman.log", environment(folder));
    EXPECT_TRUE(waitFor([] { return platform::app::desktop::selectionOwned("CLIPBOARD_MANAGER"); }))
        << history_->logText();
  }
  // A history held still copies what it missed as soon as it goes on.
  void holdHistory(bool held) { ::kill(history_->pid(), held ? SIGSTOP : SIGCONT); }
  // Both held answer nothing, not even a request to save the clipboard, until let go.
  void hold(bool held) {
    holdHistory(held);
    if (settings_) ::kill(settings_->pid(), held ? SIGSTOP : SIGCONT);
  }

 private:
  std::map<std::string, std::optional<std::string>> environment(const fs::path& folder) {
    fs::create_directories(folder / "home");
    return {{"HOME", (folder / "home").string()}, {"DBUS_SESSION_BUS_ADDRESS", bus_}, {"NO_AT_BRIDGE", "1"}};
  }

  std::string bus_;
  vesk::testing::BackgroundProcess sessionBus_;
  std::optional<vesk::testing::BackgroundProcess> settings_;
  std::optional<vesk::testing::BackgroundProcess> history_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The store's folder on a disk of the test's own that stalls when told (vesk_test_stallfs):
// its calls on the database's files then wait until `endStall`, which makes them fail.
class StallingDisk {
 public:
  StallingDisk(const fs::path& folder, const fs::path& source)
      : folders_(fs::create_directories(folder) && fs::create_directories(source)),
        fileSystem_(std::vector<std::string>{STALLFS_PROGRAM, source.string(), folder.string(), "vesk.sqlite"},
                    source.parent_path() / "stallfs.log") {
    mounted_ = waitFor([&] {
      struct stat inside {
      }, outside{};
      return ::stat(folder.c_str(), &inside) == 0 && ::stat(folder.parent_path().c_str(), &outside) == 0 &&
             inside.st_dev != outside.st_dev;
    });
  }
  bool mounted() const { return mounted_; }
  void stall() { ::kill(fileSystem_.pid(), SIGUSR1); }
  void endStall() { ::kill(fileSystem_.pid(), SIGUSR2); }
  std::string logText() const { return fileSystem_.logText(); }

 private:
  bool folders_;
  vesk::testing::BackgroundProcess fileSystem_;
  bool mounted_ = false;
};

class DesktopRoad : public ::testing::Test {
 protected:
  DesktopRoad() { fs::create_directories(home); }

  // The program with `registry` as its hub and `programHome` as its home (the
  // fixture's when none), once it is ready; none (the failure said) otherwise.
  std::unique_ptr<vesk::testing::BackgroundProcess> startVesk(const std::string& registry,
                                                              const fs::path& programHome = {}) {
    const auto ownHome = programHome.empty() ? home : programHome;
    auto vesk = std::make_unique<vesk::testing::BackgroundProcess>(
        std::vector<std::string>{VESK_PROGRAM}, ownHome.parent_path() / (ownHome.filename().string() + "-vesk.log"),
        std::map<std::string, std::optional<std::string>>{{"HOME", ownHome.string()}, {"REGISTRY_URL", registry}});
    if (!waitFor([&] { return vesk->logText().find("ready — hold") != std::string::npos; })) {
      ADD_FAILURE() << vesk->logText();
      return nullptr;
    }
    return vesk;
  }

  // Another program's text field, focused, which puts "the user's clipboard" on the clipboard
  // as it comes up and writes what it holds to `folder`/field.txt; none (the failure said)
  // when the clipboard never shows it.
  std::unique_ptr<vesk::testing::BackgroundProcess> openTextField(const fs::path& folder) {
    auto field = std::make_unique<vesk::testing::BackgroundProcess>(
        std::vector<std::string>{TEXTFIELD_PROGRAM, (folder / "field.txt").string(), "the user's clipboard"},
        folder / "field.log");
    if (!waitFor([&] { return clipboardText() == "the user's clipboard"; })) {
      ADD_FAILURE() << field->logText();
      return nullptr;
    }
    return field;
  }

  // The user's hands hold the key while `said` (the fixture's speech when none) plays,
  // do `whileHeld`, and let go.
  void dictate(vesk::testing::BackgroundProcess& vesk, const std::vector<float>* said = nullptr,
               const std::function<void()>& whileHeld = {}) {
    const auto listening = occurrences(vesk.logText(), "listening…");
    vesk::testing::XTestKeyboard hands;
    EXPECT_TRUE(hands.isOpen());
    hands.key("Super_R", true);
    // Capture starts at the press: only then does the speech play.
    EXPECT_TRUE(waitFor([&] { return occurrences(vesk.logText(), "listening…") > listening; })) << vesk.logText();
    if (whileHeld) whileHeld();
    pulse.feed(said != nullptr ? *said : speech);
    // The key stays down until the sound server has taken the whole speech, and a
    // while longer for it to reach the program, which takes milliseconds.
    EXPECT_TRUE(pulse.waitUntilRead());
    std::this_thread::sleep_for(2000ms);
    hands.key("Super_R", false);
  }

  // Starts the program with `registry` as its hub, holds the key while the speech plays
  // into the focused field, and checks the paste, the clipboard, the stored row, a clean
  // end and the clipboard after it: still there when a clipboard manager runs (even one
  // that `busyAtQuit` holds from before the quit until a second and a half into the
  // program's hand-over, as on a loaded machine), gone with the program otherwise. A quit
  // this long after the paste waits for no copy, whatever manager runs. A clipboard history
  // in the manager's role (`historyIsTheManager`) answers no hand-over: the quit does not
  // wait for it, says so, and the history puts its copy back. Returns the program's log.
  std::string dictateOnce(const std::string& registry, ClipboardManager* busyAtQuit = nullptr,
                          bool historyIsTheManager = false) {
    const bool clipboardManager = platform::app::desktop::selectionOwned("CLIPBOARD_MANAGER");
    auto statusFile = dir.path() / "field.txt";
    vesk::testing::BackgroundProcess field({TEXTFIELD_PROGRAM, statusFile.string(), "what was on the clipboard"},
                                           dir.path() / "field.log");
    EXPECT_TRUE(waitFor([&] { return clipboardText() == "what was on the clipboard"; })) << field.logText();

    auto vesk = startVesk(registry);
    if (!vesk) return {};
    EXPECT_NE(vesk->logText().find("event tap live."), std::string::npos);
    EXPECT_NE(vesk->logText().find("microphone permission: granted."), std::string::npos);
    dictate(*vesk);

    EXPECT_TRUE(waitFor([&] { return readFieldStatus(statusFile).text == "zorb ships today"; }))
        << "field: " << readFieldStatus(statusFile).text << "\n"
        << vesk->logText();
    // The clipboard as the user left it, once the paste is done.
    EXPECT_TRUE(waitFor([&] {
      return vesk->logText().find("previous clipboard restored (1 item(s)).") != std::string::npos;
    })) << vesk->logText();
    EXPECT_NE(vesk->logText().find("pasted. release -> paste-complete: "), std::string::npos);
    EXPECT_EQ(clipboardText(), "what was on the clipboard");
    EXPECT_TRUE(waitFor([&] { return vesk->logText().find("stored.") != std::string::npos; })) << vesk->logText();

    // A clean end, however long the build takes over it: a sanitizer build spends seconds
    // freeing, checking for leaks and reading debug information as it exits.
    std::thread letGo;
    if (busyAtQuit) {
      busyAtQuit->hold(true);
      letGo = std::thread([&] {
        waitFor([&] {
          return vesk->logText().find("clipboard: handing what Vesk holds to the clipboard manager.") !=
                 std::string::npos;
        });
        std::this_thread::sleep_for(1500ms);
        busyAtQuit->hold(false);
      });
    }
    EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
    if (letGo.joinable()) letGo.join();
    const auto log = vesk->logText();
    EXPECT_NE(log.find("mic stopped, event tap torn down. bye."), std::string::npos);
    // A history copies what the paste gave back as it comes, which the quit may wait for.
    if (!historyIsTheManager) {
      EXPECT_EQ(log.find("clipboard: waiting for the clipboard manager"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("has not copied"), std::string::npos) << log;
    // Qt is left nothing to hand over, and so waits for no manager.
    EXPECT_EQ(log.find("Unable to receive an event from the clipboard manager"), std::string::npos) << log;
    if (historyIsTheManager) {
      EXPECT_NE(log.find("clipboard: the clipboard manager did not answer the hand-over within 0.1 s; it had copied "
                         "what Vesk held as it came (as a clipboard history does), and puts that copy back on the "
                         "clipboard once Vesk has gone."),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("handed to the clipboard manager"), std::string::npos) << log;
      EXPECT_TRUE(waitFor([&] { return clipboardText() == "what was on the clipboard"; }));
    } else if (clipboardManager) {
      EXPECT_NE(log.find("clipboard: handed to the clipboard manager."), std::string::npos) << log;
      EXPECT_EQ(clipboardText(), "what was on the clipboard");
    } else {
      EXPECT_NE(log.find("clipboard: no clipboard manager is running"), std::string::npos) << log;
      EXPECT_EQ(clipboardText(), std::nullopt);
    }
    auto rows = storedRows();
    EXPECT_EQ(rows.size(), 1u);
    if (rows.size() == 1) {
      EXPECT_EQ(rows[0].rawText, "zorb ships today");
      EXPECT_EQ(rows[0].appContext, "VeskTestField");
    }
    return log;
  }

  // A terminal (a window that never pastes: its shell reads Control-V as a quoted insert)
  // with the focus, `before` on the clipboard, and the program, into which the user has
  // dictated the fixture's speech: its paste waits for the terminal, whose keys are in.
  std::unique_ptr<vesk::testing::BackgroundProcess> dictateIntoATerminal(const std::string& before) {
    corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
    const auto status = dir.path() / "terminal.txt";
    terminal.emplace(std::vector<std::string>{TEXTFIELD_PROGRAM, status.string(), before, "-1"},
                     dir.path() / "terminal.log");
    if (!waitFor([&] { return clipboardText() == before && fs::exists(status); })) {
      ADD_FAILURE() << terminal->logText();
      return nullptr;
    }
    auto vesk = startVesk("http://127.0.0.1:9");
    if (!vesk) return nullptr;
    dictate(*vesk);
    EXPECT_TRUE(waitFor([&] { return readFieldStatus(status).pasteKeys == 1; })) << vesk->logText();
    return vesk;
  }

  // The program started again in `programHome` (the fixture's when none) stores what the one
  // before it kept: the store then holds `dictations`, the newest "zorb ships today".
  void expectTheNextStartStoresWhatWasKept(std::size_t dictations, const fs::path& programHome = {}) {
    auto again = startVesk("http://127.0.0.1:9", programHome);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(keptFileOf(programHome.empty() ? home : programHome)); }))
        << again->logText();
    EXPECT_EQ(again->stop(), 0) << again->logText();
    const auto rows = storedRows(programHome);
    ASSERT_EQ(rows.size(), dictations) << again->logText();
    EXPECT_EQ(rows[0].rawText, "zorb ships today");
  }

  // The dictations stored in the program's home (the fixture's when none), newest first, read
  // beside the program as vesk-mcp reads them.
  std::vector<vesk::DictationRecord> storedRows(const fs::path& programHome = {}) const {
    return vesk::VeskStore::openReadOnly(
               ((programHome.empty() ? home : programHome) / "Library/Application Support/Vesk/vesk.sqlite").string())
        ->recentDictations(100);
  }

  vesk::testing::TempDir dir;
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  std::optional<vesk::testing::BackgroundProcess> terminal;
  const fs::path home = dir.path() / "home";
  // The stand-in recognizer reads it as "zorb ships today", and the other as "today zorb".
  const std::vector<float> speech = corvane::standin::audioWith(32000, {{2, 0}, {6, 1}, {10, 2}});
  const std::vector<float> otherSpeech = corvane::standin::audioWith(32000, {{2, 2}, {6, 0}});
};

}  // namespace

TEST_F(DesktopRoad, HeldKeyDictatesIntoTheFocusedFieldAndRestoresTheClipboard) {
  ClipboardManager manager(dir.path() / "manager");
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  // The store fetches its embedding model from the registry: keep that on this machine.
  dictateOnce("http://127.0.0.1:9", &manager);
}

// Xfce's clipboard manager, let alone at the quit: it copies only what the program hands
// it as it goes, so the quit waits for no copy (and says nothing of one), as without a
// manager, and the manager then serves the user's clipboard.
TEST_F(DesktopRoad, AQuitWellAfterThePasteWaitsForNoCopyOfXfcesClipboardManager) {
  ClipboardManager manager(dir.path() / "manager");
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  dictateOnce("http://127.0.0.1:9");
}

// Xfce's clipboard history alone in the manager's role, as in an i3, Openbox or LXDE
// session that starts it, or an Xfce session whose settings daemon has died: it copied
// the clipboard as it came and answers no hand-over, so the quit waits a tenth of a second
// for it, not Qt's 5 s, and says what happened.
TEST_F(DesktopRoad, AQuitWithXfcesClipboardHistoryAloneEndsAtOnceAndSaysWhatHappened) {
  ClipboardManager manager(dir.path() / "manager", ClipboardManager::Holder::history);
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  dictateOnce("http://127.0.0.1:9", nullptr, true);
}

// A window busy for a while at the paste, as a loaded editor, a browser tab or a remote
// window is, with a clipboard manager and a clipboard history running or none: the
// window gets the dictation whenever it asks within the limit, and the clipboard comes
// back after it. The history, held until the window has the keys, copies the dictation
// while the window is busy: that copy is no paste. Twice in a row, the window gets both.
// With a window busy past the limit, or with no window to take it, the clipboard comes
// back at the limit and the log says so, and which of the two it was.
TEST_F(DesktopRoad, ABusyWindowGetsTheDictationAndTheClipboardComesBackAfterIt) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  struct Case {
    int busyMs;
    bool withManager;
    int dictations;
  };
  std::size_t said = 0;
  for (const auto& [busyMs, withManager, dictations] :
       {Case{500, false, 1}, Case{2000, false, 1}, Case{500, true, 1}, Case{2000, true, 2}}) {
    SCOPED_TRACE("busy " + std::to_string(busyMs) + " ms" + (withManager ? ", with a clipboard manager" : ""));
    const auto folder = dir.path() / ("case-" + std::to_string(said));
    fs::create_directories(folder);
    std::optional<ClipboardManager> manager;
    if (withManager) manager.emplace(folder);
    const std::string before = "on the clipboard before case " + std::to_string(said);
    const auto status = folder / "field.txt";
    vesk::testing::BackgroundProcess field({TEXTFIELD_PROGRAM, status.string(), before, std::to_string(busyMs)},
                                           folder / "field.log");
    ASSERT_TRUE(waitFor([&] { return clipboardText() == before && fs::exists(status); })) << field.logText();
    std::string pasted;
    for (int time = 0; time < dictations; ++time) {
      const auto restored = occurrences(vesk->logText(), "previous clipboard restored (1 item(s)).");
      const auto keys = readFieldStatus(status).pasteKeys;
      if (manager) manager->holdHistory(true);
      dictate(*vesk);
      if (manager) {
        EXPECT_TRUE(waitFor([&] { return readFieldStatus(status).pasteKeys > keys; }));
        manager->holdHistory(false);
      }
      pasted += "zorb ships today";
      EXPECT_TRUE(waitFor([&] { return readFieldStatus(status).text == pasted; }))
          << "field: " << readFieldStatus(status).text << "\n"
          << vesk->logText();
      EXPECT_TRUE(waitFor([&] {
        return occurrences(vesk->logText(), "previous clipboard restored (1 item(s)).") > restored;
      })) << vesk->logText();
      EXPECT_EQ(clipboardText(), before);
      ++said;
    }
  }
  EXPECT_EQ(occurrences(vesk->logText(), "pasted. release -> paste-complete: "), said) << vesk->logText();
  EXPECT_EQ(vesk->logText().find("not pasted"), std::string::npos) << vesk->logText();

  // A window busy past the limit: the clipboard comes back at the limit, and the log says
  // the window the keys went to has not asked for the text.
  {
    const auto folder = dir.path() / "busy-past-the-limit";
    fs::create_directories(folder);
    const std::string before = "on the clipboard before the long wait";
    const auto status = folder / "field.txt";
    vesk::testing::BackgroundProcess field({TEXTFIELD_PROGRAM, status.string(), before, "7000"}, folder / "field.log");
    ASSERT_TRUE(waitFor([&] { return clipboardText() == before && fs::exists(status); })) << field.logText();
    const auto restored = occurrences(vesk->logText(), "previous clipboard restored (1 item(s)).");
    dictate(*vesk);
    EXPECT_TRUE(waitFor([&] {
      return occurrences(vesk->logText(), "previous clipboard restored (1 item(s)).") > restored;
    })) << vesk->logText();
    EXPECT_NE(vesk->logText().find("not pasted: no window took the text within 5 s of Ctrl-V (the window the keys "
                                   "went to has not asked for it: it may be busy for longer, or it does not paste "
                                   "with Ctrl-V, as terminals do)"),
              std::string::npos)
        << vesk->logText();
    EXPECT_EQ(clipboardText(), before);
  }

  // No window: the text field is gone, the clipboard is another program's.
  std::ofstream(dir.path() / "clipboard.txt") << "nobody pastes this";
  vesk::testing::BackgroundProcess owner(
      {"xclip", "-selection", "clipboard", "-quiet", (dir.path() / "clipboard.txt").string()},
      dir.path() / "xclip.log");
  ASSERT_TRUE(waitFor([&] { return clipboardText() == "nobody pastes this"; }));
  const auto restored = occurrences(vesk->logText(), "previous clipboard restored (1 item(s)).");
  dictate(*vesk);
  EXPECT_TRUE(waitFor([&] {
    return occurrences(vesk->logText(), "previous clipboard restored (1 item(s)).") > restored;
  })) << vesk->logText();
  EXPECT_NE(vesk->logText().find(
                "not pasted: no window took the text within 5 s of Ctrl-V (no window had the keyboard focus)"),
            std::string::npos)
      << vesk->logText();
  EXPECT_EQ(occurrences(vesk->logText(), "pasted. release -> paste-complete: "), said);
  EXPECT_EQ(clipboardText(), "nobody pastes this");
  EXPECT_TRUE(waitFor([&] { return storedRows().size() == said + 2; })) << vesk->logText();
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
}

// The road of a user with real models: a mirror packed by scripts/pack-model-mirror,
// served by a plain web server, named by REGISTRY_URL, and an empty model cache.
TEST_F(DesktopRoad, TheProgramDownloadsItsRecognizerFromAMirrorAndDictatesWithIt) {
  corvane::standin::writeV3MirrorSource(dir.path() / "source", pieces);
  std::string packed;
  ASSERT_EQ(
      corvane::standin::packModelMirror(dir.path() / "mirror", corvane::Repo(corvane::Repo::parakeetV3).remotePath(),
                                        dir.path() / "source", &packed),
      0)
      << packed;
  corvane::standin::StaticFileServer mirror(dir.path() / "mirror");
  const fs::path cache = recognizerCache(home);
  ASSERT_FALSE(fs::exists(cache));

  dictateOnce(mirror.baseURL());
  EXPECT_NE(mirror.requestLog().find("/resolve/main/JointDecisionv3.mlmodelc/model.onnx"), std::string::npos)
      << mirror.requestLog();
  EXPECT_TRUE(fs::exists(cache / "JointDecisionv3.mlmodelc" / "coremldata.bin"));
}

// Quit while a paste waits for its window, by SIGTERM or by the menu's Quit: the
// dictation was stored once, before the paste began, and the clipboard is the user's
// again before the program goes; a clipboard manager is handed that, not the
// dictation. The keys go to no window (the focus on the root), to the program's own
// "Vesk Status" window after a click on its menu, to a window busy for seconds at the
// paste with Xfce's clipboard manager running, or to a terminal (a window that never
// pastes) with a clipboard history holding CLIPBOARD_MANAGER. Xfce's manager copies at
// the hand-over, which the quit does not wait to begin; the history copies what was given
// back before the program goes, which the quit waits for.
TEST_F(DesktopRoad, AQuitWhileAPasteWaitsLeavesTheDictationStoredOnceAndTheClipboardTheUsers) {
  enum class Keys { nowhere, statusWindow, busyField, terminal };
  using Holder = ClipboardManager::Holder;
  struct Case {
    const char* name;
    Keys keys;
    bool byMenu;
    std::optional<Holder> manager;
  };
  int run = 0;
  for (const auto& [name, keys, byMenu, holder] : {
           Case{"no window, SIGTERM", Keys::nowhere, false, std::nullopt},
           Case{"the status window, the menu's Quit", Keys::statusWindow, true, std::nullopt},
           Case{"a busy window and Xfce's clipboard manager, SIGTERM", Keys::busyField, false, Holder::settingsDaemon},
           Case{"a terminal and a clipboard history as the manager, the menu's Quit", Keys::terminal, true,
                Holder::history},
       }) {
    SCOPED_TRACE(name);
    const auto folder = dir.path() / ("quit-" + std::to_string(++run));
    const auto programHome = folder / "home";
    fs::create_directories(programHome);
    corvane::standin::writeV3Bundle(recognizerCache(programHome), pieces);
    std::optional<ClipboardManager> manager;
    if (holder) manager.emplace(folder, *holder);
    const std::string before = "the user's clipboard in case " + std::to_string(run);
    const auto status = folder / "field.txt";
    std::optional<vesk::testing::BackgroundProcess> owner;
    if (keys == Keys::busyField || keys == Keys::terminal) {
      owner.emplace(
          std::vector<std::string>{TEXTFIELD_PROGRAM, status.string(), before, keys == Keys::busyField ? "4000" : "-1"},
          folder / "field.log");
    } else {
      std::ofstream(folder / "clipboard.txt") << before;
      owner.emplace(
          std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", (folder / "clipboard.txt").string()},
          folder / "xclip.log");
    }
    ASSERT_TRUE(waitFor([&] { return clipboardText() == before; })) << owner->logText();

    auto vesk = startVesk("http://127.0.0.1:9", programHome);
    ASSERT_NE(vesk, nullptr);
    // Without a tray the menu is in the status window: a click on its button there opens it.
    vesk::testing::XTestKeyboard hands;
    std::optional<vesk::testing::WindowFrame> statusWindow;
    if (byMenu || keys == Keys::statusWindow) {
      ASSERT_TRUE(waitFor([&] { return (statusWindow = vesk::testing::shownWindowFrame("Vesk Status")).has_value(); }))
          << vesk->logText();
    }
    // The pointer rests on the window, and so do the keys where no window has the focus.
    if (keys == Keys::statusWindow) hands.click(statusWindow->x + 200, statusWindow->y + 30);
    dictate(*vesk);
    EXPECT_TRUE(waitFor([&] { return vesk->logText().find("transcript: ") != std::string::npos; })) << vesk->logText();
    if (fs::exists(status)) {
      EXPECT_TRUE(waitFor([&] { return readFieldStatus(status).pasteKeys == 1; })) << vesk->logText();
    }
    // A second or so into the wait, as a user quits.
    std::this_thread::sleep_for(1000ms);
    if (byMenu) {
      const auto windows = vesk::testing::shownWindowCount();
      hands.click(statusWindow->x + 30, statusWindow->y + 30);
      EXPECT_TRUE(waitFor([&] { return vesk::testing::shownWindowCount() > windows; })) << vesk->logText();
      hands.type({"Up"});  // from the top, to the last item: Quit
      hands.type({"Return"});
      const auto ended = vesk->waitForExit();
      ASSERT_TRUE(ended) << vesk->logText();
      EXPECT_EQ(*ended, 0) << vesk->logText();
    } else {
      EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
    }
    const auto log = vesk->logText();
    const auto stored = log.find("dictation #1 stored.");
    const auto notPasted = log.find(
        "not pasted: Vesk quit before any window took the text; the dictation still goes into the history, to be "
        "copied from Recent Dictations.");
    const auto restored = log.find("previous clipboard restored (1 item(s)).");
    const auto bye = log.find("bye.");
    EXPECT_LT(stored, notPasted) << log;
    EXPECT_LT(notPasted, restored) << log;
    EXPECT_LT(restored, bye) << log;
    EXPECT_NE(bye, std::string::npos) << log;
    auto rows = storedRows(programHome);
    EXPECT_EQ(rows.size(), 1u) << log;
    if (!rows.empty()) {
      EXPECT_EQ(rows[0].rawText, "zorb ships today");
    }
    EXPECT_FALSE(fs::exists(programHome / "Library/Application Support/Vesk/pending-dictations.jsonl"));
    if (holder) {
      EXPECT_EQ(
          log.find("clipboard: waiting for the clipboard manager to copy what Vesk gave back.") != std::string::npos,
          *holder == Holder::history)
          << log;
      EXPECT_EQ(log.find("has not copied"), std::string::npos) << log;
      const bool handed = log.find("clipboard: handed to the clipboard manager.") != std::string::npos;
      // The history answers no hand-over: it has a copy, which it puts back once the
      // program has gone.
      if (*holder == Holder::history) {
        EXPECT_FALSE(handed) << log;
        EXPECT_NE(log.find("clipboard: the clipboard manager did not answer the hand-over within 0.1 s; it had "
                           "copied what Vesk held as it came"),
                  std::string::npos)
            << log;
      } else {
        EXPECT_TRUE(handed) << log;
      }
      EXPECT_TRUE(waitFor([&] { return clipboardText() == before; })) << clipboardText().value_or("(none)");
    }
  }
}

// Another program holds the store's write lock (the sqlite3 shell inside BEGIN EXCLUSIVE)
// from before the key's release until the text is in a field that pastes at once and two
// seconds have passed since the transcript: the text is there and the clipboard back before
// the store answers, and the dictation is stored once the lock goes. A lock let go while a
// quit waits for the store: the quit says so, and the dictation is stored, not kept.
TEST_F(DesktopRoad, AStoreLockedByAnotherProgramHoldsNeitherThePasteNorTheDictation) {
  int run = 0;
  for (const bool quitWhileLocked : {false, true}) {
    SCOPED_TRACE(quitWhileLocked ? "a quit while the store is locked" : "the lock let go after the paste");
    const auto folder = dir.path() / ("locked-" + std::to_string(++run));
    const auto programHome = folder / "home";
    fs::create_directories(programHome);
    corvane::standin::writeV3Bundle(recognizerCache(programHome), pieces);
    const std::string before = "the user's clipboard in case " + std::to_string(run);
    const auto status = folder / "field.txt";
    vesk::testing::BackgroundProcess field({TEXTFIELD_PROGRAM, status.string(), before}, folder / "field.log");
    ASSERT_TRUE(waitFor([&] { return clipboardText() == before; })) << field.logText();
    auto vesk = startVesk("http://127.0.0.1:9", programHome);
    ASSERT_NE(vesk, nullptr);

    std::optional<StoreLock> lock;
    dictate(*vesk, nullptr, [&] {
      lock.emplace(programHome / "Library/Application Support/Vesk/vesk.sqlite", folder);
      ASSERT_TRUE(lock->held()) << lock->logText();
    });
    ASSERT_TRUE(lock && lock->held());
    ASSERT_TRUE(waitFor([&] { return vesk->logText().find("transcript: ") != std::string::npos; })) << vesk->logText();
    const auto transcribed = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return readFieldStatus(status).text == "zorb ships today"; }))
        << "field: " << readFieldStatus(status).text << "\n"
        << vesk->logText();
    EXPECT_TRUE(waitFor([&] {
      return vesk->logText().find("previous clipboard restored (1 item(s)).") != std::string::npos;
    })) << vesk->logText();
    // The store has not answered yet: it still waits for the lock.
    auto log = vesk->logText();
    EXPECT_EQ(log.find("dictation #1 stored."), std::string::npos) << log;
    EXPECT_EQ(log.find("not stored"), std::string::npos) << log;
    EXPECT_NE(log.find("pasted. release -> paste-complete: "), std::string::npos) << log;
    EXPECT_EQ(clipboardText(), before);

    // A lock let go while the quit waits for the store: the store answers within the wait.
    std::thread letGoLater([&] {
      if (quitWhileLocked) {
        waitFor([&] {
          return vesk->logText().find("quitting while 1 dictation(s) handed to the store") != std::string::npos;
        });
      } else {
        std::this_thread::sleep_until(transcribed + 2s);
      }
      lock->letGo();
    });
    if (quitWhileLocked) {
      EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
    } else {
      EXPECT_TRUE(waitFor([&] { return vesk->logText().find("dictation #1 stored.") != std::string::npos; }))
          << vesk->logText();
    }
    letGoLater.join();
    EXPECT_EQ(lock->waitForExit(), 0) << lock->logText();
    if (!quitWhileLocked) {
      EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
    }
    log = vesk->logText();
    const auto restored = log.find("previous clipboard restored (1 item(s)).");
    const auto stored = log.find("dictation #1 stored.");
    const auto bye = log.find("bye.");
    EXPECT_LT(restored, stored) << log;
    EXPECT_LT(stored, bye) << log;
    EXPECT_NE(bye, std::string::npos) << log;
    if (quitWhileLocked) {
      const auto waiting = log.find("quitting while 1 dictation(s) handed to the store wait for its answer");
      EXPECT_LT(waiting, stored) << log;
      EXPECT_LT(stored, log.find("the store answered after ")) << log;
    }
    EXPECT_EQ(log.find("not stored"), std::string::npos) << log;
    const auto rows = storedRows(programHome);
    ASSERT_EQ(rows.size(), 1u) << log;
    EXPECT_EQ(rows[0].rawText, "zorb ships today");
    EXPECT_FALSE(fs::exists(programHome / "Library/Application Support/Vesk/pending-dictations.jsonl"));
  }
}

// While a paste waits for a window that never takes it (a terminal), the key dictates:
// a second dictation begun a second into the wait is transcribed and stored after the
// first, and pasted into the field the user moved to while holding the key; the
// clipboard is the user's after it.
TEST_F(DesktopRoad, ADictationBegunWhileAPasteWaitsIsTranscribedStoredAndPasted) {
  const std::string before = "the user's clipboard";
  auto vesk = dictateIntoATerminal(before);
  ASSERT_NE(vesk, nullptr);
  std::this_thread::sleep_for(1000ms);
  const auto fieldStatus = dir.path() / "field.txt";
  std::optional<vesk::testing::BackgroundProcess> field;
  dictate(*vesk, &otherSpeech, [&] {
    field.emplace(std::vector<std::string>{TEXTFIELD_PROGRAM, fieldStatus.string()}, dir.path() / "field.log");
    EXPECT_TRUE(waitFor([&] { return fs::exists(fieldStatus); })) << field->logText();
  });
  EXPECT_TRUE(waitFor([&] { return readFieldStatus(fieldStatus).text == "today zorb"; }))
      << "field: " << readFieldStatus(fieldStatus).text << "\n"
      << vesk->logText();
  EXPECT_TRUE(waitFor([&] { return occurrences(vesk->logText(), "previous clipboard restored (1 item(s)).") == 2; }))
      << vesk->logText();
  EXPECT_EQ(clipboardText(), before);
  EXPECT_EQ(vesk->logText().find("press ignored"), std::string::npos) << vesk->logText();
  // The first was settled when the second was pasted (or at its limit, on a machine slow
  // enough to take five seconds over the second).
  EXPECT_EQ(occurrences(vesk->logText(), "not pasted: "), 1u) << vesk->logText();
  auto rows = storedRows();
  ASSERT_EQ(rows.size(), 2u) << vesk->logText();
  EXPECT_EQ(rows[1].rawText, "zorb ships today");
  EXPECT_EQ(rows[0].rawText, "today zorb");
  EXPECT_LT(rows[1].id, rows[0].id);
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
}

// A Control-V the user presses by hand in another field while a paste waits for a
// terminal: that field gets the dictation, the log says so, and the clipboard comes
// back at once rather than at the wait's end.
TEST_F(DesktopRoad, AControlVByHandInAnotherFieldWhileAPasteWaitsTakesTheTextAndTheClipboardComesBackAtOnce) {
  const std::string before = "the user's clipboard";
  auto vesk = dictateIntoATerminal(before);
  ASSERT_NE(vesk, nullptr);
  const auto byHandStatus = dir.path() / "by-hand.txt";
  vesk::testing::BackgroundProcess byHand({TEXTFIELD_PROGRAM, byHandStatus.string()}, dir.path() / "by-hand.log");
  ASSERT_TRUE(waitFor([&] { return fs::exists(byHandStatus); })) << byHand.logText();
  vesk::testing::XTestKeyboard().type({"Control_L", "v"});
  EXPECT_TRUE(waitFor([&] { return readFieldStatus(byHandStatus).text == "zorb ships today"; }))
      << "field: " << readFieldStatus(byHandStatus).text << "\n"
      << vesk->logText();
  EXPECT_TRUE(waitFor([&] {
    return vesk->logText().find("previous clipboard restored (1 item(s)).") != std::string::npos;
  })) << vesk->logText();
  EXPECT_EQ(clipboardText(), before);
  const auto log = vesk->logText();
  EXPECT_NE(log.find("pasted by hand: a Ctrl-V pressed in another window took the text there"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("not pasted"), std::string::npos) << log;
  EXPECT_EQ(storedRows().size(), 1u);
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
}

// While another program holds the store (the sqlite3 shell inside BEGIN EXCLUSIVE), the
// status menu opens at once, before the store has answered the dictation said just before
// it, and the key dictates: a press while the store is still held is transcribed,
// and both dictations are stored in the order said, once each, when the lock goes.
TEST_F(DesktopRoad, TheMenuOpensAndTheKeyDictatesWhileAnotherProgramHoldsTheStore) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  const auto status = dir.path() / "field.txt";
  auto field = openTextField(dir.path());
  ASSERT_NE(field, nullptr);
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  std::optional<vesk::testing::WindowFrame> statusWindow;
  ASSERT_TRUE(waitFor([&] { return (statusWindow = vesk::testing::shownWindowFrame("Vesk Status")).has_value(); }))
      << vesk->logText();

  StoreLock lock(storeOf(home), dir.path());
  ASSERT_TRUE(lock.held()) << lock.logText();
  dictate(*vesk);
  ASSERT_TRUE(waitFor([&] { return readFieldStatus(status).text == "zorb ships today"; })) << vesk->logText();

  // The menu, while the store still waits for the lock (SQLite waits 5 s before it refuses).
  vesk::testing::XTestKeyboard hands;
  const auto windows = vesk::testing::shownWindowCount();
  hands.click(statusWindow->x + 30, statusWindow->y + 30);
  ASSERT_TRUE(waitFor([&] { return vesk::testing::shownWindowCount() > windows; })) << vesk->logText();
  EXPECT_EQ(vesk->logText().find("not stored"), std::string::npos)
      << "the menu opened only once the store had answered:\n"
      << vesk->logText();
  // The menu closed (the status window keeps the focus), a press while the store is still
  // held: heard and transcribed.
  EXPECT_TRUE(vesk::testing::keyboardGrabbed());
  hands.type({"Escape"});
  EXPECT_TRUE(waitFor([] { return !vesk::testing::keyboardGrabbed(); })) << vesk->logText();
  dictate(*vesk, &otherSpeech);
  EXPECT_TRUE(waitFor([&] { return vesk->logText().find("transcript: \"today zorb\"") != std::string::npos; }))
      << vesk->logText();
  EXPECT_EQ(vesk->logText().find("tap ignored"), std::string::npos) << vesk->logText();

  lock.letGo();
  EXPECT_EQ(lock.waitForExit(), 0) << lock.logText();
  EXPECT_TRUE(waitFor([&] { return !fs::exists(keptFileOf(home)); }, 20s)) << vesk->logText();
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
  const auto rows = storedRows();
  ASSERT_EQ(rows.size(), 2u) << vesk->logText();
  EXPECT_EQ(rows[1].rawText, "zorb ships today");
  EXPECT_EQ(rows[0].rawText, "today zorb");
}

// A lock held for good (the sqlite3 shell inside BEGIN EXCLUSIVE until after the program
// has gone): a quit ends within its bound, says that the store did not answer and that the
// dictation stays kept, and the next start stores it, once. A second SIGTERM during the
// quit's wait ends the program at once: the dictation was kept before the wait.
TEST_F(DesktopRoad, AQuitWhileAnotherProgramHoldsTheStoreForGoodEndsInTimeAndKeepsTheDictation) {
  int run = 0;
  for (const bool secondSignal : {false, true}) {
    SCOPED_TRACE(secondSignal ? "a second SIGTERM during the wait" : "one SIGTERM");
    const auto folder = dir.path() / ("held-" + std::to_string(++run));
    const auto programHome = folder / "home";
    fs::create_directories(programHome);
    corvane::standin::writeV3Bundle(recognizerCache(programHome), pieces);
    const auto status = folder / "field.txt";
    auto field = openTextField(folder);
    ASSERT_NE(field, nullptr);
    auto vesk = startVesk("http://127.0.0.1:9", programHome);
    ASSERT_NE(vesk, nullptr);
    std::optional<StoreLock> lock;
    lock.emplace(storeOf(programHome), folder);
    ASSERT_TRUE(lock->held()) << lock->logText();
    dictate(*vesk);
    ASSERT_TRUE(waitFor([&] { return readFieldStatus(status).text == "zorb ships today"; })) << vesk->logText();

    ::kill(vesk->pid(), SIGTERM);
    if (secondSignal) {
      waitFor([&] {
        return vesk->logText().find("quitting while 1 dictation(s) handed to the store") != std::string::npos;
      });
      ::kill(vesk->pid(), SIGTERM);
    }
    // Well within SQLite's own wait for the lock (5 s), which the quit does not wait out.
    const auto ended = vesk->waitForExit(5s);
    EXPECT_TRUE(ended) << "the quit did not end within 5 s:\n" << vesk->logText();
    if (!ended) lock->letGo();
    ASSERT_TRUE(vesk->waitForExit());
    auto log = vesk->logText();
    const auto waiting = log.find("quitting while 1 dictation(s) handed to the store wait for its answer: kept in ");
    EXPECT_NE(waiting, std::string::npos) << log;
    if (!secondSignal) {
      const auto noAnswer = log.find("the store has not answered within ");
      EXPECT_LT(waiting, noAnswer) << log;
      EXPECT_LT(noAnswer, log.find("bye.")) << log;
      EXPECT_NE(log.find("bye."), std::string::npos) << log;
      EXPECT_EQ(log.find("leaving background work unfinished"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("the store answered after"), std::string::npos) << log;
    EXPECT_EQ(linesOf(keptFileOf(programHome)).size(), 1u) << log;

    // Let go once the program has gone: the next start stores what was kept, once.
    lock->letGo();
    EXPECT_EQ(lock->waitForExit(), 0) << lock->logText();
    lock.reset();
    ASSERT_NO_FATAL_FAILURE(expectTheNextStartStoresWhatWasKept(1, programHome));
  }
}

// The store's folder on a disk that stalls (a FUSE file system of the test's own that holds
// every call on the database's files) from the key's press on, and never comes back while the
// program runs: the text is pasted, a quit ends within its bound with the dictation kept, and
// once the disk is back the next start stores it, once.
TEST_F(DesktopRoad, AQuitWhileTheStoresDiskStallsEndsInTimeAndTheNextStartStoresTheDictationOnce) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  StallingDisk disk(home / "Library/Application Support/Vesk", dir.path() / "disk");
  ASSERT_TRUE(disk.mounted()) << disk.logText();
  const auto status = dir.path() / "field.txt";
  auto field = openTextField(dir.path());
  ASSERT_NE(field, nullptr);
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  dictate(*vesk, nullptr, [&] { disk.stall(); });
  EXPECT_TRUE(waitFor([&] { return readFieldStatus(status).text == "zorb ships today"; })) << vesk->logText();

  ::kill(vesk->pid(), SIGTERM);
  const auto ended = vesk->waitForExit(5s);
  EXPECT_TRUE(ended) << "the quit did not end within 5 s:\n" << vesk->logText();
  if (!ended) disk.endStall();
  ASSERT_TRUE(vesk->waitForExit());
  const auto log = vesk->logText();
  const auto waiting = log.find("quitting while 1 dictation(s) handed to the store wait for its answer: kept in ");
  const auto noAnswer = log.find("the store has not answered within ");
  EXPECT_NE(waiting, std::string::npos) << log;
  EXPECT_LT(waiting, noAnswer) << log;
  EXPECT_LT(noAnswer, log.find("bye.")) << log;
  // Nothing else waited for the store: the desktop's end ran (the clipboard handed over).
  EXPECT_EQ(log.find("leaving background work unfinished"), std::string::npos) << log;
  EXPECT_EQ(linesOf(keptFileOf(home)).size(), 1u) << log;

  // The disk back: what waited fails, and the next start stores the dictation once.
  disk.endStall();
  expectTheNextStartStoresWhatWasKept(1);
}

// A lock longer than SQLite's wait (10 s): the dictation is kept when the store refuses it,
// and stored by Vesk itself a moment after the lock goes, without another dictation.
TEST_F(DesktopRoad, ADictationKeptDuringATenSecondLockIsStoredOnceTheLockGoes) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  const auto status = dir.path() / "field.txt";
  auto field = openTextField(dir.path());
  ASSERT_NE(field, nullptr);
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  StoreLock lock(storeOf(home), dir.path());
  ASSERT_TRUE(lock.held()) << lock.logText();
  dictate(*vesk);
  EXPECT_TRUE(waitFor([&] { return readFieldStatus(status).text == "zorb ships today"; })) << vesk->logText();
  ASSERT_TRUE(waitFor([&] {
    return vesk->logText().find("WARNING: dictation not stored: another program keeps the history database locked") !=
           std::string::npos;
  })) << vesk->logText();
  EXPECT_TRUE(fs::exists(keptFileOf(home)));

  std::this_thread::sleep_until(lock.began() + 10s);
  lock.letGo();
  EXPECT_EQ(lock.waitForExit(), 0) << lock.logText();
  // A few seconds: the store is tried again every second.
  EXPECT_TRUE(waitFor([&] { return !fs::exists(keptFileOf(home)); }, 10s)) << vesk->logText();
  const auto log = vesk->logText();
  EXPECT_LT(log.find("WARNING: dictation not stored"), log.find("stored 1 kept dictation(s) from ")) << log;
  EXPECT_EQ(occurrences(log, "listening…"), 1u) << log;
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
  const auto rows = storedRows();
  ASSERT_EQ(rows.size(), 1u) << vesk->logText();
  EXPECT_EQ(rows[0].rawText, "zorb ships today");
}

namespace {

// The whole test display as "<name>.png" under "screenshots" in the build folder.
void screenshotOfTheDisplay(const std::string& name) {
  vesk::testing::saveScreenshotOfTheDisplay(SCREENSHOT_DIR, name);
}

// A history of the program's home: a dictation and a meeting of two speakers.
struct SeededHistory {
  std::int64_t dictation = 0, meeting = 0;
};
SeededHistory seedHistory(const fs::path& programHome) {
  fs::create_directories(storeOf(programHome).parent_path());
  auto store = vesk::VeskStore::open(storeOf(programHome).string());
  SeededHistory history;
  history.dictation = store->recordDictation("the zeppelin lands at noon", std::nullopt, std::nullopt,
                                             "2026-01-01T10:00:00Z", "2026-01-01T10:00:03Z", 3000);
  history.meeting = store->recordMeeting(
      std::string("Standup"), "2026-03-01T09:00:00Z", "2026-03-01T09:15:00Z", std::nullopt,
      {{"Ann", 0, 4000, "the zeppelin budget is approved", std::nullopt}, {"Bo", 65000, 70000, "great news", 0.5}});
  // Chunked for keyword search; the embedding model, which cannot be fetched here, fails the pass after.
  setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
  try {
    store->indexPending((programHome / "models").string());
  } catch (const std::exception&) {
  }
  return history;
}

// Types `text` on the keyboard, capitals with Shift.
void typeText(vesk::testing::XTestKeyboard& hands, const std::string& text) {
  for (const char letter : text) {
    if (letter >= 'A' && letter <= 'Z') {
      hands.type({"Shift_L", std::string(1, static_cast<char>(letter - 'A' + 'a'))});
    } else {
      hands.type({std::string(1, letter)});
    }
  }
}

// A point from a window's top left.
struct Point {
  int x = 0, y = 0;
};

// The library window of the running program (shown by a second start, as from the desktop's
// menu), and the places of its parts from its top left as it first shows: the session list's
// rows (or the search's hits), the search field, the sidebar's items and its "New Project…",
// and the transcript's text.
class LibraryWindow {
 public:
  static constexpr Point firstRow{400, 135}, searchField{420, 87}, dictationsItem{60, 74}, newProject{70, 125},
      transcript{810, 300};

  LibraryWindow(const fs::path& programHome, const fs::path& folder)
      : second_({VESK_PROGRAM}, folder / "second-start.log",
                {{"HOME", programHome.string()}, {"REGISTRY_URL", "http://127.0.0.1:9"}}) {
    std::optional<vesk::testing::WindowFrame> frame;
    shown_ = waitFor([&] { return (frame = vesk::testing::shownWindowFrame("Vesk")).has_value(); }) &&
             vesk::testing::answersPing("Vesk", vesk::testing::patience);
    if (frame) frame_ = *frame;
  }
  bool shown() const { return shown_; }
  void click(Point at) { hands_.click(frame_.x + at.x, frame_.y + at.y); }
  void typeText(const std::string& text) { ::typeText(hands_, text); }
  // Selects the transcript's text and copies it (Control-A, Control-C): what the window shows.
  void copyTranscript() {
    click(transcript);
    hands_.type({"Control_L", "a"});
    hands_.type({"Control_L", "c"});
  }
  // Clicks `row` and copies the transcript until the clipboard holds `text` (the row may be
  // drawn only once the store has answered).
  bool showsTranscript(Point row, const std::string& text) {
    return waitFor([&] {
      click(row);
      copyTranscript();
      return clipboardText() == text;
    });
  }
  vesk::testing::XTestKeyboard& hands() { return hands_; }

 private:
  vesk::testing::BackgroundProcess second_;
  vesk::testing::XTestKeyboard hands_;
  vesk::testing::WindowFrame frame_;
  bool shown_ = false;
};

const std::string meetingTranscript = "[00:00] Ann: the zeppelin budget is approved\n[01:05] Bo: great news";
const std::string dictationTranscript = "[00:00] the zeppelin lands at noon";

}  // namespace

// The store's folder on a disk that stalls: the library window, open and used while the disk
// holds every call (a search that must read the disk, then a transcript and a list, which wait
// behind it), answers at once, showing what it has meanwhile; once the disk is back it reads
// again. What a window read before the stall comes from the caches, which the disk does not hold.
TEST_F(DesktopRoad, TheLibraryWindowAnswersWhileTheStoresDiskStalls) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  StallingDisk disk(home / "Library/Application Support/Vesk", dir.path() / "disk");
  ASSERT_TRUE(disk.mounted()) << disk.logText();
  seedHistory(home);
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  LibraryWindow library(home, dir.path());
  ASSERT_TRUE(library.shown()) << vesk->logText();
  ASSERT_TRUE(library.showsTranscript(LibraryWindow::firstRow, meetingTranscript)) << vesk->logText();

  disk.stall();
  const auto held = occurrences(disk.logText(), "holding a call on ");
  library.click(LibraryWindow::searchField);
  library.typeText("noon");
  ASSERT_TRUE(waitFor([&] { return occurrences(disk.logText(), "holding a call on ") > held; }))
      << "the search did not reach the disk\n"
      << vesk->logText();
  // The disk holds its calls until the test ends the stall: a window that waited for one
  // would not answer before.
  const auto answers = [] { return vesk::testing::answersPing("Vesk", vesk::testing::patience); };
  EXPECT_TRUE(answers()) << "the window hung on a search";
  // The search's words cleared (its spinner stands where the clear button would), a transcript.
  library.hands().type({"Control_L", "a"});
  library.hands().type({"BackSpace"});
  library.click(LibraryWindow::firstRow);
  EXPECT_TRUE(answers()) << "the window hung on a transcript";
  library.click(LibraryWindow::dictationsItem);
  EXPECT_TRUE(answers()) << "the window hung on a list";
  screenshotOfTheDisplay("library-while-the-disk-stalls");

  // The disk back: the search fails, what waited behind it is read, and so is what is asked for now.
  disk.endStall();
  EXPECT_TRUE(library.showsTranscript(LibraryWindow::firstRow, dictationTranscript)) << vesk->logText();
  screenshotOfTheDisplay("library-after-the-stall");
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
}

// While another program holds the store's lock and the store waits for it with the dictation
// said just before, the library window is used (a transcript, a search) before the store has
// answered: it reads through a connection of its own, which no lock holds.
TEST_F(DesktopRoad, TheLibraryWindowReadsWhileAnotherProgramHoldsTheStore) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  seedHistory(home);
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  LibraryWindow library(home, dir.path());
  ASSERT_TRUE(library.shown()) << vesk->logText();
  // The field shows over the window and takes the focus; it goes once it has the dictation.
  const auto status = dir.path() / "field.txt";
  auto field = openTextField(dir.path());
  ASSERT_NE(field, nullptr);
  StoreLock lock(storeOf(home), dir.path() / "lock");
  ASSERT_TRUE(lock.held()) << lock.logText();
  dictate(*vesk);
  ASSERT_TRUE(waitFor([&] { return readFieldStatus(status).text == "zorb ships today"; })) << vesk->logText();
  field.reset();

  EXPECT_TRUE(library.showsTranscript(LibraryWindow::firstRow, meetingTranscript)) << vesk->logText();
  library.click(LibraryWindow::searchField);
  library.typeText("noon");
  EXPECT_TRUE(library.showsTranscript(LibraryWindow::firstRow, dictationTranscript)) << vesk->logText();
  // SQLite waits 5 s for the lock before it refuses the dictation.
  EXPECT_EQ(vesk->logText().find("not stored"), std::string::npos)
      << "the window answered only once the store had answered:\n"
      << vesk->logText();

  lock.letGo();
  EXPECT_EQ(lock.waitForExit(), 0) << lock.logText();
  EXPECT_TRUE(waitFor([&] { return !fs::exists(keptFileOf(home)) && storedRows().size() == 2; }, 20s))
      << vesk->logText();
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
  EXPECT_EQ(storedRows().front().rawText, "zorb ships today");
}

// A project made in the library window while another program holds the store's lock: the
// window answers while the change waits, shows it as made once the lock goes, and the store
// has it then.
TEST_F(DesktopRoad, AProjectMadeWhileAnotherProgramHoldsTheStoreIsMadeOnceTheLockGoes) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  seedHistory(home);
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  LibraryWindow library(home, dir.path());
  ASSERT_TRUE(library.shown()) << vesk->logText();
  ASSERT_TRUE(library.showsTranscript(LibraryWindow::firstRow, meetingTranscript)) << vesk->logText();

  StoreLock lock(storeOf(home), dir.path() / "lock");
  ASSERT_TRUE(lock.held()) << lock.logText();
  const auto windows = vesk::testing::shownWindowCount();
  library.click(LibraryWindow::newProject);
  ASSERT_TRUE(waitFor([&] { return vesk::testing::shownWindowCount() > windows; })) << vesk->logText();
  library.typeText("Airships");
  library.hands().type({"Return"});
  // The window shows a transcript, which it handles after the change: one that waited for
  // the store would show it only once SQLite refused the change after its 5 s, and the
  // change would not be made. The change waits those 5 s at most: the lock goes before.
  EXPECT_TRUE(library.showsTranscript(LibraryWindow::firstRow, meetingTranscript)) << vesk->logText();
  const auto projects = [&] { return vesk::VeskStore::openReadOnly(storeOf(home).string())->listProjects(); };
  EXPECT_TRUE(projects().empty());
  screenshotOfTheDisplay("library-a-change-waits-for-a-lock");

  lock.letGo();
  EXPECT_EQ(lock.waitForExit(), 0) << lock.logText();
  ASSERT_TRUE(waitFor([&] { return projects().size() == 1; })) << vesk->logText();
  EXPECT_EQ(projects().at(0).name, "Airships");
  EXPECT_TRUE(vesk::testing::answersPing("Vesk", vesk::testing::patience));
  screenshotOfTheDisplay("library-the-change-made");
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
}

// A term added in the Dictionary pane while another program holds the store's lock: the
// settings window answers while the change waits, and the store has the term once the
// lock goes.
TEST_F(DesktopRoad, ATermAddedWhileAnotherProgramHoldsTheStoreIsStoredOnceTheLockGoes) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  std::optional<vesk::testing::WindowFrame> statusWindow;
  ASSERT_TRUE(waitFor([&] { return (statusWindow = vesk::testing::shownWindowFrame("Vesk Status")).has_value(); }))
      << vesk->logText();
  // Settings… from the menu (the third item from its end), then the Dictionary tab.
  vesk::testing::XTestKeyboard hands;
  hands.click(statusWindow->x + 30, statusWindow->y + 30);
  ASSERT_TRUE(waitFor([] { return vesk::testing::keyboardGrabbed(); })) << vesk->logText();
  for (int up = 0; up < 3; ++up) hands.type({"Up"});
  hands.type({"Return"});
  std::optional<vesk::testing::WindowFrame> settings;
  ASSERT_TRUE(waitFor([&] { return (settings = vesk::testing::shownWindowFrame("Vesk Settings")).has_value(); }))
      << vesk->logText();
  const auto click = [&](int x, int y) { hands.click(settings->x + x, settings->y + y); };
  click(256, 24);
  ASSERT_TRUE(vesk::testing::answersPing("Vesk Settings", vesk::testing::patience));

  StoreLock lock(storeOf(home), dir.path() / "lock");
  ASSERT_TRUE(lock.held()) << lock.logText();
  click(752 - 360, 269 - 107);
  typeText(hands, "Zorbanet");
  click(440 - 360, 329 - 107);
  // As with the library's change above, the window handles what comes after the change
  // (words typed into the term's field, copied) while the lock holds.
  click(752 - 360, 269 - 107);
  hands.type({"Control_L", "a"});
  typeText(hands, "answered");
  hands.type({"Control_L", "a"});
  hands.type({"Control_L", "c"});
  EXPECT_TRUE(waitFor([] { return clipboardText() == "answered"; })) << "the settings window hung";
  hands.type({"BackSpace"});
  const auto terms = [&] { return vesk::VeskStore::openReadOnly(storeOf(home).string())->listDictionary(); };
  EXPECT_TRUE(terms().empty());
  screenshotOfTheDisplay("settings-dictionary-a-change-waits-for-a-lock");

  lock.letGo();
  EXPECT_EQ(lock.waitForExit(), 0) << lock.logText();
  ASSERT_TRUE(waitFor([&] { return terms().size() == 1; })) << vesk->logText();
  EXPECT_EQ(terms().at(0).term, "Zorbanet");
  EXPECT_TRUE(waitFor([&] {
    return vesk->logText().find("dictionary: 1 enabled term(s) loaded.") != std::string::npos;
  })) << vesk->logText();
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
}

// A start while another program holds the store's lock: the key and the status come as at any
// start, a dictation said during the lock is pasted and, refused, kept, and Vesk stores it
// once the lock goes, without another dictation, once.
TEST_F(DesktopRoad, AStartWhileAnotherProgramHoldsTheStoreDictatesAndStoresOnceTheLockGoes) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  seedHistory(home);
  const auto status = dir.path() / "field.txt";
  auto field = openTextField(dir.path());
  ASSERT_NE(field, nullptr);
  StoreLock lock(storeOf(home), dir.path() / "lock");
  ASSERT_TRUE(lock.held()) << lock.logText();
  auto vesk = startVesk("http://127.0.0.1:9");
  ASSERT_NE(vesk, nullptr);
  EXPECT_TRUE(waitFor([] { return vesk::testing::shownWindowFrame("Vesk Status").has_value(); }));
  dictate(*vesk);
  ASSERT_TRUE(waitFor([&] { return readFieldStatus(status).text == "zorb ships today"; })) << vesk->logText();
  // Held until the store has refused the dictation (SQLite's 5 s): kept then.
  ASSERT_TRUE(waitFor([&] { return vesk->logText().find("WARNING: dictation not stored") != std::string::npos; }))
      << vesk->logText();
  EXPECT_TRUE(fs::exists(keptFileOf(home)));

  lock.letGo();
  EXPECT_EQ(lock.waitForExit(), 0) << lock.logText();
  EXPECT_TRUE(waitFor([&] { return !fs::exists(keptFileOf(home)) && storedRows().size() == 2; })) << vesk->logText();
  EXPECT_EQ(occurrences(vesk->logText(), "listening…"), 1u);
  EXPECT_EQ(vesk->stop(), 0) << vesk->logText();
  const auto rows = storedRows();
  ASSERT_EQ(rows.size(), 2u) << vesk->logText();
  EXPECT_EQ(rows[0].rawText, "zorb ships today");
}

// A start while the store's disk stalls: the key and the status come as at any start, a
// dictation is pasted and kept while the store opens, a quit ends within its bound, and once
// the disk is back the next start stores the dictation, once.
TEST_F(DesktopRoad, AStartWhileTheStoresDiskStallsDictatesAndTheNextStartStoresTheDictationOnce) {
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  StallingDisk disk(home / "Library/Application Support/Vesk", dir.path() / "disk");
  ASSERT_TRUE(disk.mounted()) << disk.logText();
  seedHistory(home);
  const auto status = dir.path() / "field.txt";
  auto field = openTextField(dir.path());
  ASSERT_NE(field, nullptr);
  disk.stall();
  auto vesk = startVesk("http://127.0.0.1:9");
  if (!vesk) disk.endStall();
  ASSERT_NE(vesk, nullptr);
  EXPECT_TRUE(waitFor([] { return vesk::testing::shownWindowFrame("Vesk Status").has_value(); }));
  dictate(*vesk);
  EXPECT_TRUE(waitFor([&] { return readFieldStatus(status).text == "zorb ships today"; })) << vesk->logText();
  EXPECT_TRUE(waitFor([&] { return vesk->logText().find("while the store opens") != std::string::npos; }))
      << vesk->logText();

  ::kill(vesk->pid(), SIGTERM);
  const auto ended = vesk->waitForExit(5s);
  EXPECT_TRUE(ended) << "the quit did not end within 5 s:\n" << vesk->logText();
  if (!ended) disk.endStall();
  ASSERT_TRUE(vesk->waitForExit());
  EXPECT_EQ(linesOf(keptFileOf(home)).size(), 1u) << vesk->logText();

  disk.endStall();
  expectTheNextStartStoresWhatWasKept(2);
}
