// The settings window's first switch to the Dictionary tab beside 250, 1,000 and 4,000
// terms: the application as the program builds it, on the desktop backend, on an X
// server and a PulseAudio server of the benchmark's own, over a real database holding
// the terms (written once per size into a home of the benchmark's own). Each
// iteration launches the application afresh and opens the window on its first tab;
// the figure is the wall time from the click on the tab to the window drawn with the
// list, the events the switch posted handled. A second switch (to the General tab and
// back) is reported beside it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTabWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/settings/views/SettingsRootView.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The display and the sound server, for the whole run.
struct Desktop {
  vesk::testing::XvfbDisplay display;
  vesk::testing::PulseDaemon pulse;
};

Desktop& desktop() {
  static Desktop shared;
  return shared;
}

// A home whose store holds `terms` terms, a few with wrong spellings and some off, made once per size.
const fs::path& homeWith(int terms) {
  static vesk::testing::TempDir root;
  static std::map<int, fs::path> homes;
  if (auto found = homes.find(terms); found != homes.end()) return found->second;
  const auto home = root.path() / ("home-" + std::to_string(terms));
  setenv("HOME", home.c_str(), 1);
  const auto path = vesk::VeskPaths::standard().store;
  fs::create_directories(path.parent_path());
  auto store = vesk::VeskStore::open(path.string());
  for (int i = 0; i < terms; ++i) {
    std::vector<std::string> aliases;
    if (i % 3 == 0) aliases = {"wrong" + std::to_string(i), "other" + std::to_string(i)};
    const auto id = store->addDictionaryTerm("Term" + std::to_string(i), aliases);
    if (i % 7 == 0) store->updateDictionaryTerm(id, "Term" + std::to_string(i), aliases, false);
  }
  return homes.emplace(terms, home).first->second;
}

// Handles every event waiting, deferred deletions included, until none is left.
void settle() {
  for (int round = 0; round < 20 && QCoreApplication::instance() != nullptr; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The program's object graph in a home, with the settings window open on its first tab.
struct Launched {
  explicit Launched(const fs::path& home) {
    setenv("HOME", home.c_str(), 1);
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    backend = vesk::DesktopBackend::make({.applicationId = "com.vesk.bench",
                                          .preferencesDirectory = home / "preferences",
                                          .clock = nullptr,
                                          .makeSecrets = {}});
    app.emplace(backend->environment(
                    vesk::VeskPaths::standard(),
                    [](const fs::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
                      return vesk::VeskStore::open(path.string());
                    },
                    // The window needs no speech: the pipeline runs without a recognizer.
                    [](const corvane::ProgressHandler&) -> std::shared_ptr<vesk::Transcriber> {
                      throw std::runtime_error("no recognizer in this benchmark");
                    }),
                vesk::AppComponents::standard(backend->loop()));
    app->applicationDidFinishLaunching();
    app->settingsWindow()->makeKeyAndOrderFront();
    window = desktop_().windows().widget(*app->settingsWindow());
    for (int i = 0; i < 200 && !window->isVisible(); ++i) {
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
    for (auto* child : window->findChildren<QWidget*>()) {
      if (auto* root = dynamic_cast<vesk::SettingsRootView*>(child)) tabs = &root->tabs();
    }
  }
  ~Launched() {
    app->applicationWillTerminate();
    app.reset();
    backend.reset();
  }
  vesk::DesktopBackend& desktop_() { return static_cast<vesk::DesktopBackend&>(*backend); }

  // The click on a tab until the window is drawn with it.
  double switchTo(vesk::SettingsPane pane) {
    const auto start = Clock::now();
    tabs->setCurrentIndex(static_cast<int>(pane));
    settle();
    window->repaint();
    return millisecondsSince(start);
  }

  std::unique_ptr<vesk::PlatformBackend> backend;
  std::optional<vesk::AppDelegate> app;
  QWidget* window = nullptr;
  QTabWidget* tabs = nullptr;
};

void BM_FirstSwitchToTheDictionaryTab(benchmark::State& state) {
  desktop();
  const int terms = static_cast<int>(state.range(0));
  const auto& home = homeWith(terms);
  double first = 0, later = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Launched launched(home);
    state.ResumeTiming();
    const double ms = launched.switchTo(vesk::SettingsPane::dictionary);
    state.PauseTiming();
    first += ms;
    state.SetIterationTime(ms / 1000);
    launched.switchTo(vesk::SettingsPane::general);
    later += launched.switchTo(vesk::SettingsPane::dictionary);
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["terms"] = terms;
  state.counters["first_switch_ms"] = first / iterations;
  state.counters["later_switch_ms"] = later / iterations;
  state.counters["first_switch_us_per_term"] = 1000 * first / iterations / terms;
}

}  // namespace

BENCHMARK(BM_FirstSwitchToTheDictionaryTab)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
