// One dictation through the real program on a desktop of the test's own: Xvfb,
// a PulseAudio server whose microphone carries exactly the audio the test writes,
// the Vesk program against a home of its own with the stand-in recognizer, and a
// plain text field holding the focus. The test's hands hold the push-to-talk key
// through XTest while the speech plays. The recognizer is either in the program's
// model cache already or on a mirror that the program downloads it from, as a user
// with real models would. The clipboard that the paste puts back is the program's to
// serve until it quits: then it goes to the clipboard manager where one runs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/tests/support/ModelMirror.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "platform/app/desktop/X11Session.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/XTestKeyboard.hpp"

using namespace std::chrono_literals;
using vesk::testing::waitFor;
namespace fs = std::filesystem;

namespace {

// What the text field reports: its text and the clipboard's.
struct FieldStatus {
  std::string text;
  std::string clipboard;
};

FieldStatus readStatus(const fs::path& path) {
  std::ifstream in(path);
  FieldStatus status;
  std::getline(in, status.text);
  std::getline(in, status.clipboard);
  return status;
}

// The stand-in recognizer's word pieces: the speech below reads "zorb ships today".
const std::vector<std::string> pieces = {"\u2581zorb", "\u2581ships", "\u2581today"};

// The clipboard's text as another program reads it, or nothing when no program serves it.
std::optional<std::string> clipboardText() {
  std::string text;
  if (vesk::testing::runProgram({"timeout", "60", "xclip", "-o", "-selection", "clipboard"}, &text) != 0) {
    return std::nullopt;
  }
  return text;
}

// The speech library's model cache of the program's home, where it keeps the recognizer.
fs::path recognizerCache(const fs::path& home) {
  std::string sharedHome = getenv("HOME");
  setenv("HOME", home.c_str(), 1);
  fs::path cache = corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3);
  setenv("HOME", sharedHome.c_str(), 1);
  return cache;
}

class DesktopRoad : public ::testing::Test {
 protected:
  DesktopRoad() { fs::create_directories(home); }

  // Starts the program with `registry` as its hub, holds the key while the speech plays
  // into the focused field, and checks the paste, the clipboard, the stored row, a clean
  // end and the clipboard after it: still there when a clipboard manager runs, gone with
  // the program otherwise. Returns the program's log.
  std::string dictateOnce(const std::string& registry) {
    const bool clipboardManager = platform::app::desktop::selectionOwned("CLIPBOARD_MANAGER");
    auto speech = corvane::standin::audioWith(32000, {{2, 0}, {6, 1}, {10, 2}});
    auto statusFile = dir.path() / "field.txt";
    vesk::testing::BackgroundProcess field({TEXTFIELD_PROGRAM, statusFile.string(), "what was on the clipboard"},
                                           dir.path() / "field.log");
    EXPECT_TRUE(waitFor([&] { return readStatus(statusFile).clipboard == "what was on the clipboard"; }))
        << field.logText();

    vesk::testing::BackgroundProcess vesk({VESK_PROGRAM}, dir.path() / "vesk.log",
                                          {{"HOME", home.string()}, {"REGISTRY_URL", registry}});
    if (!waitFor([&] { return vesk.logText().find("ready — hold") != std::string::npos; })) {
      ADD_FAILURE() << vesk.logText();
      return vesk.logText();
    }
    EXPECT_NE(vesk.logText().find("event tap live."), std::string::npos);
    EXPECT_NE(vesk.logText().find("microphone permission: granted."), std::string::npos);

    vesk::testing::XTestKeyboard hands;
    EXPECT_TRUE(hands.isOpen());
    hands.key("Super_R", true);
    // Capture starts at the press: only then does the speech play.
    EXPECT_TRUE(waitFor([&] { return vesk.logText().find("listening…") != std::string::npos; })) << vesk.logText();
    pulse.feed(speech);
    // The key stays down until the sound server has taken the whole speech, and a
    // while longer for it to reach the program, which takes milliseconds.
    EXPECT_TRUE(pulse.waitUntilRead());
    std::this_thread::sleep_for(2000ms);
    hands.key("Super_R", false);

    EXPECT_TRUE(waitFor([&] { return readStatus(statusFile).text == "zorb ships today"; }))
        << "field: " << readStatus(statusFile).text << "\n"
        << vesk.logText();
    // The clipboard as the user left it, once the paste is done.
    EXPECT_TRUE(waitFor([&] {
      return vesk.logText().find("previous clipboard restored (1 item(s)).") != std::string::npos;
    })) << vesk.logText();
    EXPECT_TRUE(waitFor([&] { return readStatus(statusFile).clipboard == "what was on the clipboard"; }))
        << readStatus(statusFile).clipboard;
    EXPECT_TRUE(waitFor([&] { return vesk.logText().find("stored.") != std::string::npos; })) << vesk.logText();

    // A clean end, however long the build takes over it: a sanitizer build spends seconds
    // freeing, checking for leaks and reading debug information as it exits.
    EXPECT_EQ(vesk.stop(), 0) << vesk.logText();
    EXPECT_NE(vesk.logText().find("mic stopped, event tap torn down. bye."), std::string::npos);
    if (clipboardManager) {
      EXPECT_NE(vesk.logText().find("clipboard: handed to the clipboard manager."), std::string::npos)
          << vesk.logText();
      EXPECT_EQ(clipboardText(), "what was on the clipboard");
    } else {
      EXPECT_NE(vesk.logText().find("clipboard: no clipboard manager is running"), std::string::npos) << vesk.logText();
      EXPECT_EQ(clipboardText(), std::nullopt);
    }
    auto store = vesk::VeskStore::open((home / "Library/Application Support/Vesk/vesk.sqlite").string());
    auto rows = store->recentDictations(10);
    EXPECT_EQ(rows.size(), 1u);
    if (rows.size() == 1) {
      EXPECT_EQ(rows[0].rawText, "zorb ships today");
      EXPECT_EQ(rows[0].appContext, "VeskTestField");
    }
    return vesk.logText();
  }

  vesk::testing::TempDir dir;
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  const fs::path home = dir.path() / "home";
};

}  // namespace

TEST_F(DesktopRoad, HeldKeyDictatesIntoTheFocusedFieldAndRestoresTheClipboard) {
  // A desktop with a clipboard manager: Xfce's settings daemon, on a session bus of its own
  // (which also ends the settings store it starts).
  const auto bus = "unix:path=" + (dir.path() / "session-bus").string();
  vesk::testing::BackgroundProcess sessionBus({"dbus-daemon", "--session", "--nofork", "--address=" + bus},
                                              dir.path() / "dbus.log");
  fs::create_directories(dir.path() / "manager-home");
  vesk::testing::BackgroundProcess manager(
      {"xfsettingsd", "--no-daemon"}, dir.path() / "xfsettingsd.log",
      {{"HOME", (dir.path() / "manager-home").string()}, {"DBUS_SESSION_BUS_ADDRESS", bus}, {"NO_AT_BRIDGE", "1"}});
  ASSERT_TRUE(waitFor([] { return platform::app::desktop::selectionOwned("CLIPBOARD_MANAGER"); })) << manager.logText();
  corvane::standin::writeV3Bundle(recognizerCache(home), pieces);
  // The store fetches its embedding model from the registry: keep that on this machine.
  dictateOnce("http://127.0.0.1:9");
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
