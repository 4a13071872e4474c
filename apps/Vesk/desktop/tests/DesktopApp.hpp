#pragma once
// The application on the desktop backend in the test's process, as the program builds
// it, for the desktop tests that drive its menus and windows.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/VeskApp.hpp"
#include "apps/Vesk/desktop/DesktopBackend.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "tests/support/DesktopServices.hpp"
#include "tests/support/TempDir.hpp"

namespace vesk::testing {

// Recognizes nothing; the views need no speech.
class SilentTranscriber final : public vesk::Transcriber {
 public:
  vesk::DictationResult transcribe(const std::vector<float>& samples) override {
    return {"", static_cast<double>(samples.size()) / 16000, 0};
  }
  void setVocabulary(const std::vector<vesk::DictionaryEntry>&) override {}
};

inline std::shared_ptr<vesk::Transcriber> silentTranscriber(const corvane::ProgressHandler&) {
  return std::make_shared<SilentTranscriber>();
}

// The application on the desktop backend, on a display and a sound server of the
// test's own, with a home and preferences in a temporary folder and a hub nothing
// answers; a tray host on request. `beforeLaunch` runs in the new home first; the store
// is the real one unless `openStore` says otherwise.
class DesktopApp {
 public:
  explicit DesktopApp(bool withTray, vesk::AppEnvironment::TranscriberLoader loadTranscriber = silentTranscriber,
                      vesk::AppEnvironment::StoreOpener openStore = {},
                      const std::function<void()>& beforeLaunch = {}) {
    if (withTray) {
      trayHost_.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                 "--width", "64", "--heighttype", "pixel", "--height", "32"},
                        dir_.path() / "trayer.log");
    }
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    if (beforeLaunch) beforeLaunch();
    backend = vesk::DesktopBackend::make({.applicationId = "com.vesk.app",
                                          .preferencesDirectory = dir_.path() / "preferences",
                                          .clock = nullptr,
                                          .makeSecrets = {}});
    if (!backend) return;
    if (!openStore) {
      openStore = [](const std::filesystem::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
        return vesk::VeskStore::open(path.string());
      };
    }
    app.emplace(backend->environment(vesk::VeskPaths::standard(), std::move(openStore), std::move(loadTranscriber)),
                vesk::AppComponents::standard(backend->loop()));
    app->applicationDidFinishLaunching();
  }
  ~DesktopApp() {
    // The application's threads (a meeting's model download among them) end with it,
    // before the environment they read changes under them.
    if (app) app->applicationWillTerminate();
    app.reset();
    setenv("HOME", sharedHome_.c_str(), 1);
    unsetenv("REGISTRY_URL");
  }
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  vesk::DesktopBackend& desktop() { return static_cast<vesk::DesktopBackend&>(*backend); }
  // The test's folder, which holds the home, and its sound server.
  const std::filesystem::path& folder() const { return dir_.path(); }
  PulseDaemon& pulse() { return pulse_; }

 private:
  TempDir dir_;
  XvfbDisplay display_;
  PulseDaemon pulse_;
  std::optional<BackgroundProcess> trayHost_;
  std::string sharedHome_ = std::getenv("HOME");

 public:
  std::unique_ptr<vesk::PlatformBackend> backend;
  std::optional<vesk::AppDelegate> app;
};

}  // namespace vesk::testing
