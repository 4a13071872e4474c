#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "apps/Vesk/AppEnvironment.hpp"

namespace platform::system {
class Clock;
}

namespace vesk {

class HeadlessBackend;

// The platform objects the application runs on, made together as one bundle: the
// main loop, preferences, secrets, workspace, clipboard, keyboard, alerts, status
// bar, window host and audio. Which bundle runs is chosen once, in the program's main; the
// tests make the headless one through the same factory.
class PlatformBackend {
 public:
  virtual ~PlatformBackend() = default;

  // "headless", "desktop": what the start-up log names.
  virtual std::string name() const = 0;
  virtual platform::system::MainLoop& loop() = 0;
  virtual platform::system::Preferences& preferences() = 0;
  virtual platform::system::SecretStore& secrets() = 0;
  virtual platform::app::Workspace& workspace() = 0;
  virtual platform::app::Pasteboard& pasteboard() = 0;
  virtual platform::app::KeyboardEvents& keyboard() = 0;
  virtual platform::app::AlertPresenter& alerts() = 0;
  virtual platform::app::StatusBar& statusBar() = 0;
  virtual platform::app::WindowHost& windows() = 0;
  virtual platform::audio::capture::AudioSystem& audio() = 0;
  // What the workspace's terminate() (the Quit item) runs.
  virtual void setTerminationHandler(std::function<void()> handler) = 0;
  // At quit, before the loop stops: runs `then` on the main loop once what the program
  // serves on the clipboard may be handed over as it goes. A desktop's clipboard manager
  // that copies each content as it comes, still copying what was put there just now (the
  // user's clipboard given back by a paste that waited), keeps the copy it had before if
  // the program goes first, so that is waited for, a second at most; elsewhere (a manager
  // that copies only at the hand-over, no manager, nothing put there lately) `then` runs
  // at once.
  virtual void whenClipboardCanBeHandedOver(std::function<void()> then) { then(); }

  // The application's environment on this bundle, with the store and recognizer the
  // program (or a test) plugs in.
  AppEnvironment environment(const VeskPaths& paths, AppEnvironment::StoreOpener openStore,
                             AppEnvironment::TranscriberLoader loadTranscriber);
};

// What every backend is made from.
struct BackendOptions {
  // The preferences domain, also the secret store's application id.
  std::string applicationId = "com.vesk.app";
  // Where the preferences domain's file lives.
  std::filesystem::path preferencesDirectory;
  // The clock of the main loop; the system clock when unset.
  platform::system::Clock* clock = nullptr;
  // Makes the secret store; an in-memory store when unset.
  std::function<std::unique_ptr<platform::system::SecretStore>()> makeSecrets;
};

// Makes the bundle for this session: the desktop backend when a display server is
// there and the program has one, the headless backend otherwise.
class BackendFactory {
 public:
  using Make = std::function<std::unique_ptr<PlatformBackend>(const BackendOptions&)>;

  // The headless backend always exists; `desktop` stays empty until the program links one.
  explicit BackendFactory(Make desktop = nullptr) : desktop_(std::move(desktop)) {}

  std::unique_ptr<PlatformBackend> make(const BackendOptions& options, bool displayPresent) const;
  // The headless bundle itself, which tests drive through its concrete types.
  static std::unique_ptr<HeadlessBackend> headless(const BackendOptions& options);

 private:
  Make desktop_;
};

}  // namespace vesk
