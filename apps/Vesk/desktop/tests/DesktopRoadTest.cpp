// One dictation through the real program on a desktop of the test's own: Xvfb,
// a PulseAudio server whose microphone carries exactly the audio the test writes,
// the Vesk program against a home of its own with the stand-in recognizer in its
// model cache, and a plain text field holding the focus. The test's hands hold
// the push-to-talk key through XTest while the speech plays.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/XTestKeyboard.hpp"

using namespace std::chrono_literals;
using vesk::testing::waitFor;

namespace {

// What the text field reports: its text and the clipboard's.
struct FieldStatus {
  std::string text;
  std::string clipboard;
};

FieldStatus readStatus(const std::filesystem::path& path) {
  std::ifstream in(path);
  FieldStatus status;
  std::getline(in, status.text);
  std::getline(in, status.clipboard);
  return status;
}

}  // namespace

TEST(DesktopRoad, HeldKeyDictatesIntoTheFocusedFieldAndRestoresTheClipboard) {
  vesk::testing::TempDir dir;
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
  auto home = dir.path() / "home";
  std::filesystem::create_directories(home);

  // The stand-in recognizer in the program's model cache: this speech reads "zorb ships today".
  {
    std::string sharedHome = getenv("HOME");
    setenv("HOME", home.c_str(), 1);
    corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                    {"\u2581zorb", "\u2581ships", "\u2581today"});
    setenv("HOME", sharedHome.c_str(), 1);
  }
  auto speech = corvane::standin::audioWith(32000, {{2, 0}, {6, 1}, {10, 2}});

  auto statusFile = dir.path() / "field.txt";
  vesk::testing::BackgroundProcess field({TEXTFIELD_PROGRAM, statusFile.string(), "what was on the clipboard"},
                                         dir.path() / "field.log");
  ASSERT_TRUE(waitFor([&] { return readStatus(statusFile).clipboard == "what was on the clipboard"; }, 10s))
      << field.logText();

  // The store fetches its embedding model from the registry: keep that on this machine.
  vesk::testing::BackgroundProcess vesk({VESK_PROGRAM}, dir.path() / "vesk.log",
                                        {{"HOME", home.string()}, {"REGISTRY_URL", "http://127.0.0.1:9"}});
  ASSERT_TRUE(waitFor([&] { return vesk.logText().find("ready — hold") != std::string::npos; }, 60s)) << vesk.logText();
  EXPECT_NE(vesk.logText().find("event tap live."), std::string::npos);
  EXPECT_NE(vesk.logText().find("microphone permission: granted."), std::string::npos);

  vesk::testing::XTestKeyboard hands;
  ASSERT_TRUE(hands.isOpen());
  hands.key("Super_R", true);
  // Capture starts at the press: only then does the speech play.
  EXPECT_TRUE(waitFor([&] { return vesk.logText().find("listening…") != std::string::npos; }, 5s)) << vesk.logText();
  pulse.feed(speech);
  std::this_thread::sleep_for(3000ms);
  hands.key("Super_R", false);

  EXPECT_TRUE(waitFor([&] { return readStatus(statusFile).text == "zorb ships today"; }, 30s))
      << "field: " << readStatus(statusFile).text << "\n"
      << vesk.logText();
  // The clipboard as the user left it, once the paste is done.
  EXPECT_TRUE(waitFor(
      [&] { return vesk.logText().find("previous clipboard restored (1 item(s)).") != std::string::npos; }, 10s))
      << vesk.logText();
  EXPECT_TRUE(waitFor([&] { return readStatus(statusFile).clipboard == "what was on the clipboard"; }, 5s))
      << readStatus(statusFile).clipboard;
  ASSERT_TRUE(waitFor([&] { return vesk.logText().find("stored.") != std::string::npos; }, 10s)) << vesk.logText();

  // A clean end, however long the build takes over it: a sanitizer build spends seconds
  // freeing, checking for leaks and reading debug information as it exits.
  EXPECT_EQ(vesk.stop(30s), 0) << vesk.logText();
  EXPECT_NE(vesk.logText().find("mic stopped, event tap torn down. bye."), std::string::npos);
  auto store = vesk::VeskStore::open((home / "Library/Application Support/Vesk/vesk.sqlite").string());
  auto rows = store->recentDictations(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rawText, "zorb ships today");
  EXPECT_EQ(rows[0].appContext, "VeskTestField");
}
