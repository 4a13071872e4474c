// Meetings as a user meets them on the desktop: the application on the desktop backend
// in this process, with a tray host, on a display and a PulseAudio server of the test's
// own (system audio played into the null sink, the microphone a pipe source), the
// meeting processed on stand-in models. A meeting stored while the library window is
// open (after a failed processing, and a new one) appears in it; a recording onto a
// disk that fills, and one whose microphone goes away, are said in the menu at once.
// The menus and windows are saved as PNGs under "screenshots" in the build folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/desktop/tests/DesktopApp.hpp"
#include "apps/Vesk/library/views/BrowseList.hpp"
#include "apps/Vesk/library/views/LibraryView.hpp"
#include "apps/Vesk/library/views/SessionList.hpp"
#include "apps/Vesk/library/views/SessionListPane.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/QtEventPump.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestMount.hpp"

using namespace std::chrono_literals;
using vesk::testing::pumpFor;
using vesk::testing::pumpUntil;

namespace {

std::vector<float> tone(double frequency, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / 16000));
  }
  return samples;
}

// The stand-in diarizer and recognizer in the caches meeting processing reads.
void writeMeetingModels() {
  corvane::standin::diarizer::writeModels(corvane::DiarizerModels::defaultModelsDirectory());
  corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                  {"\u2581hello", "\u2581there"});
}

class DesktopMeeting : public ::testing::Test {
 protected:
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  std::optional<vesk::testing::TestMount> recordingsDisk;
  std::optional<vesk::testing::DesktopApp> desktopApp;
  vesk::AppDelegate* app = nullptr;
  vesk::VeskPaths paths;
  std::filesystem::path dir;
  QMenu* menu = nullptr;

  // The application with a tray; `diskBytes` gives the recordings a disk of that size;
  // `beforeLaunch` runs in the new home first.
  void launch(std::optional<std::size_t> diskBytes = std::nullopt, const std::function<void()>& beforeLaunch = {}) {
    desktopApp.emplace(true, vesk::testing::silentTranscriber, vesk::AppEnvironment::StoreOpener(), [&] {
      paths = vesk::VeskPaths::standard();
      std::filesystem::create_directories(paths.recordings);
      if (diskBytes) recordingsDisk.emplace(vesk::testing::TestMount::small(paths.recordings, *diskBytes));
      if (beforeLaunch) beforeLaunch();
    });
    ASSERT_NE(desktopApp->backend, nullptr);
    app = &*desktopApp->app;
    dir = desktopApp->folder();
    auto& pipeline = *app->pipeline();
    ASSERT_TRUE(pumpUntil([&] { return pipeline.state().kind() == vesk::PipelineState::Kind::ready; }))
        << pipeline.statusLabel();
    auto& icon = *desktopApp->desktop().statusBar().icons().at(0);
    ASSERT_TRUE(pumpUntil([&] { return icon.trayIcon().isVisible(); })) << "no tray icon in the tray host";
    menu = icon.menu();
    ASSERT_NE(menu, nullptr);
  }

  void TearDown() override {
    // Processing still running reads the recordings: it ends before their folder goes.
    if (app) pumpUntil([&] { return app->meetingController()->processingCount() == 0; });
    desktopApp.reset();
    recordingsDisk.reset();
  }

  // The menu's line that begins so, as the tray's menu shows it.
  QAction* menuLine(const QString& beginning) const {
    for (auto* action : menu->actions()) {
      if (action->isVisible() && action->text().startsWith(beginning)) return action;
    }
    return nullptr;
  }
  QString meetingLine() const {
    auto* line = menuLine("Recording meeting");
    return line != nullptr ? line->text() : QString();
  }
  // Chooses a menu item once the menu shows it, as a click in the open menu does.
  void choose(const QString& title) {
    ASSERT_TRUE(pumpUntil([&] { return menuLine(title) != nullptr; })) << title.toStdString();
    menuLine(title)->trigger();
  }
  void screenshotOfTheMenu(const std::string& name) {
    menu->popup(QPoint(1000, 40));
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    pumpFor(300ms);
    vesk::testing::saveScreenshot(SCREENSHOT_DIR, name);
    menu->hide();
  }

  // Starts a meeting from the menu; `seconds` of a tone played into the system's sink
  // and another spoken into the microphone, a little at a time.
  void recordFromTheMenu(double seconds) {
    choose("Start Meeting Recording");
    ASSERT_TRUE(pumpUntil([&] { return app->meetingController()->state().isRecording(); })) << log.lines().back();
    corvane::standin::writeWav(dir / "system.wav", tone(1000, seconds));
    vesk::testing::BackgroundProcess player({"paplay", "--device=testsink", (dir / "system.wav").string()},
                                            dir / "paplay.log");
    const auto mic = tone(440, seconds);
    for (std::size_t at = 0; at + 800 <= mic.size(); at += 800) {
      desktopApp->pulse().feed(
          {mic.begin() + static_cast<std::ptrdiff_t>(at), mic.begin() + static_cast<std::ptrdiff_t>(at + 800)});
      pumpFor(50ms);
    }
    ASSERT_TRUE(player.waitForExit());
  }

  std::vector<std::filesystem::path> recordings() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(paths.recordings)) {
      if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// A meeting whose processing failed waits under "Not Yet Processed"; stored by the
// retry while the window is open, it is listed there, and so is the next one recorded.
TEST_F(DesktopMeeting, AMeetingStoredWhileTheLibraryWindowIsOpenAppearsInIt) {
  launch();
  app->showMainWindow();
  auto& model = *app->knowledgeModel();
  QWidget* window = desktopApp->desktop().windows().widget(*app->mainWindow());
  ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }));
  auto* browse = window->findChild<vesk::LibraryView*>()->sessionList()->browseList();
  const auto nothingHereYet = [&] {
    for (auto* label : browse->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == "Nothing Here Yet") return true;
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil(nothingHereYet));

  // Without models the processing fails and says why.
  recordFromTheMenu(2);
  choose("Stop Meeting Recording");
  ASSERT_TRUE(pumpUntil([&] {
    const auto waiting = model.unprocessedRecordings();
    return waiting.size() == 1 && waiting[0].status == vesk::UnprocessedRecording::Status::waiting;
  })) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(pumpUntil([&] { return browse->unprocessedPanel()->isVisible(); }));
  vesk::testing::saveScreenshot(SCREENSHOT_DIR, "library-meeting-not-yet-processed");

  // The models come; the retry stores the meeting, which the open window lists.
  writeMeetingModels();
  app->meetingController()->modelsBecameAvailable();
  ASSERT_TRUE(pumpUntil([&] { return browse->sessionList()->count() == 1; }))
      << "sessions listed: " << model.sessions().size() << "\n"
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(model.sessions()[0].kind, "meeting");
  EXPECT_TRUE(pumpUntil([&] { return !browse->unprocessedPanel()->isVisible() && !nothingHereYet(); }));
  vesk::testing::saveScreenshot(SCREENSHOT_DIR, "library-meeting-stored-by-the-retry");

  // A second meeting, recorded and stored with the window open.
  recordFromTheMenu(2);
  choose("Stop Meeting Recording");
  ASSERT_TRUE(pumpUntil([&] { return browse->sessionList()->count() == 2; })) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(model.sessions()[0].kind, "meeting");
  EXPECT_EQ(app->pipeline()->store()->recentMeetings(10).size(), 2u);
  vesk::testing::saveScreenshot(SCREENSHOT_DIR, "library-meeting-recorded-while-open");
}

// A dictionary of 4,000 terms with three wrong spellings each (every seventh term off):
// the start does not wait for its 10,284 rules, nor does the window while a meeting is
// stored, and the meeting's words are rewritten all the same.
TEST_F(DesktopMeeting, ALongDictionaryHoldsNeitherTheStartNorTheWindowWhenAMeetingIsStored) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point launching;
  launch(std::nullopt, [&] {
    writeMeetingModels();
    std::filesystem::create_directories(paths.store.parent_path());
    auto store = vesk::VeskStore::open(paths.store.string());
    for (int i = 0; i < 4000; ++i) {
      const auto n = std::to_string(i);
      const auto id = store->addDictionaryTerm("Term" + n, {"wrong" + n, "other" + n, "third" + n});
      if (i % 7 == 0) store->updateDictionaryTerm(id, "Term" + n, {"wrong" + n, "other" + n, "third" + n}, false);
    }
    store->addDictionaryTerm("Hullo", {"hello"});
    launching = Clock::now();
  });
  // The launch ran within the construction: the store opened, the dictionary loaded and
  // the key watched.
  const auto launched = Clock::now() - launching;
  EXPECT_TRUE(log.contains("dictionary: 3429 enabled term(s) loaded.")) << ::testing::PrintToString(log.lines());
  EXPECT_LT(launched, 1s) << std::chrono::duration<double>(launched).count() << " s to launch";

  recordFromTheMenu(2);
  choose("Stop Meeting Recording");
  // The main loop keeps turning while the meeting is processed and stored.
  auto last = Clock::now();
  Clock::duration longestGap{};
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, Clock::now() - last);
    last = Clock::now();
  });
  beat.start(20);
  ASSERT_TRUE(pumpUntil([&] { return log.anyContains("meeting: reading audio"); }));
  ASSERT_TRUE(pumpUntil([&] { return app->meetingController()->processingCount() == 0; }));
  beat.stop();
  longestGap = std::max(longestGap, Clock::now() - last);
  const auto meetings = app->pipeline()->store()->recentMeetings(1);
  ASSERT_EQ(meetings.size(), 1u) << ::testing::PrintToString(log.lines());
  const auto transcript = app->pipeline()->store()->meetingTranscript(meetings[0].id);
  EXPECT_NE(transcript.find("Hullo"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("hello"), std::string::npos) << transcript;
  EXPECT_TRUE(log.contains("dictionary (meeting): hello -> Hullo"));
  EXPECT_LT(longestGap, 1s) << "the window stood still for " << std::chrono::duration<double>(longestGap).count()
                            << " s";
}

// The recordings' disk fills a few seconds in: the menu says so at once, the log once,
// and at Stop the log counts the frames the file holds.
TEST_F(DesktopMeeting, ARecordingOntoADiskThatFillsSaysSoInTheMenuAndCountsWhatTheFileHolds) {
  launch(160 << 10);  // about 2.5 s of audio
  recordFromTheMenu(5);
  ASSERT_TRUE(pumpUntil([&] { return meetingLine().contains("not saved: No space left on device"); }))
      << meetingLine().toStdString() << "\n"
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(menuLine("Recording meeting")->toolTip().startsWith("The recording's file cannot be written"));
  screenshotOfTheMenu("tray-menu-meeting-disk-full");
  choose("Stop Meeting Recording");
  ASSERT_TRUE(pumpUntil([&] { return !app->meetingController()->state().isRecording(); }));

  std::size_t failures = 0;
  std::optional<std::int64_t> logged;
  const std::regex stopped(
      "recording stopped after [0-9]+ IO callbacks, ([0-9]+) frames written .* could not be "
      "written\\. peaks");
  for (const auto& line : log.lines()) {
    failures += line.find("cannot be written (No space left on device") != std::string::npos;
    std::smatch match;
    if (std::regex_search(line, match, stopped)) logged = std::stoll(match[1]);
  }
  EXPECT_EQ(failures, 1u) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(logged) << ::testing::PrintToString(log.lines());
  const auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  const auto bytes = std::filesystem::file_size(files[0]);
  EXPECT_EQ(*logged, static_cast<std::int64_t>((bytes - 44) / 4));
  std::ifstream header(files[0], std::ios::binary);
  unsigned char size[4] = {};
  header.seekg(40);
  header.read(reinterpret_cast<char*>(size), 4);
  EXPECT_EQ(size[0] | size[1] << 8 | size[2] << 16 | static_cast<std::int64_t>(size[3]) << 24, *logged * 4);
  EXPECT_GT(*logged, 16000);  // what fitted is kept
}

// The microphone's source unloaded mid-meeting: the recording goes on with the system
// audio and the menu says the microphone is lost, on the meeting's line and on the
// status line, which no longer promises the key. Loaded again and made the default, it
// is dictated with again: the status line is back to ready, and the log says so.
TEST_F(DesktopMeeting, TheMicrophoneUnloadedMidMeetingIsSaidInTheMenuUntilItIsBack) {
  launch();
  recordFromTheMenu(1);
  ASSERT_EQ(desktopApp->pulse().pactl({"unload-module", "module-pipe-source"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return meetingLine().contains("microphone lost"); }))
      << meetingLine().toStdString() << "\n"
      << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(pumpUntil([&] { return menuLine("No microphone — right Super dictates once one is back") != nullptr; }))
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(app->meetingController()->state().isRecording());
  EXPECT_EQ(menuLine("Ready"), nullptr);
  screenshotOfTheMenu("tray-menu-meeting-microphone-lost");
  EXPECT_TRUE(log.anyContains("meeting: the microphone "));

  ASSERT_EQ(desktopApp->pulse().pactl({"load-module", "module-pipe-source", "source_name=testmic2",
                                       "file=" + (dir / "mic2.fifo").string(), "format=float32le", "rate=16000",
                                       "channels=1"}),
            0);
  ASSERT_EQ(desktopApp->pulse().pactl({"set-default-source", "testmic2"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return menuLine("Ready") != nullptr; })) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(menuLine("No microphone"), nullptr);
  EXPECT_TRUE(log.anyContains("mic: an input can be used again — warmed onto "));
  EXPECT_FALSE(app->pipeline()->mic().problem());
  screenshotOfTheMenu("tray-menu-microphone-back");
}

}  // namespace
