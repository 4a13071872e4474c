#pragma once
#include <memory>
#include <vector>

#include "apps/Vesk/PlatformBackend.hpp"
#include "platform/app/desktop/QtAlerts.hpp"
#include "platform/app/desktop/QtMainLoopDriver.hpp"
#include "platform/app/desktop/QtPasteboard.hpp"
#include "platform/app/desktop/QtStatusBar.hpp"
#include "platform/app/desktop/QtWindowHost.hpp"
#include "platform/app/desktop/QtWorkspace.hpp"
#include "platform/app/desktop/X11Keyboard.hpp"
#include "platform/audio/capture/PulseAudioSystem.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/SecretStore.hpp"

class QApplication;
class QSocketNotifier;

namespace vesk {

// The bundle of a Linux X11 desktop: Qt 6 runs the main thread (the main loop is
// driven from Qt's event loop) and shows the tray icon, the windows, the
// indicator and the alerts and holds the clipboard; the push-to-talk key and the
// synthetic paste go through X11 (XInput2, XTest); the microphone is PulseAudio's
// (or PipeWire's, which speaks the same protocol). The window host carries the
// application's views by content name: "VeskIndicator", and the library and
// settings windows' "VeskMainWindow" and "VeskSettingsWindow", each with the
// windows' Control-key table. At quit the clipboard that the program serves goes to
// the clipboard manager, where one runs, before the QApplication goes (the log says how
// that went); without one it empties as the program ends.
class DesktopBackend final : public PlatformBackend {
 public:
  // The bundle on the X display DISPLAY names, or null (logged) where there is
  // none to open, as in a Wayland session without XWayland.
  static std::unique_ptr<PlatformBackend> make(const BackendOptions& options);
  // Shows `alert` on the X display DISPLAY names and waits for the user to close it,
  // without the rest of the bundle (no tray, key tap or microphone): for a start that ends
  // before Vesk runs. False, showing nothing, where no display opens.
  static bool alertAlone(const platform::app::Alert& alert);
  ~DesktopBackend() override;

  std::string name() const override { return "desktop"; }
  platform::system::MainLoop& loop() override { return loop_; }
  platform::system::Preferences& preferences() override { return preferences_; }
  platform::system::SecretStore& secrets() override { return *secrets_; }
  platform::app::desktop::QtWorkspace& workspace() override { return workspace_; }
  platform::app::desktop::QtPasteboard& pasteboard() override { return pasteboard_; }
  platform::app::desktop::X11Keyboard& keyboard() override { return keyboard_; }
  platform::app::desktop::QtAlerts& alerts() override { return alerts_; }
  platform::app::desktop::QtStatusBar& statusBar() override { return statusBar_; }
  platform::app::desktop::QtWindowHost& windows() override { return windows_; }
  platform::audio::capture::PulseAudioSystem& audio() override { return audio_; }
  void setTerminationHandler(std::function<void()> handler) override { workspace_.onTerminate = std::move(handler); }
  void whenClipboardCanBeHandedOver(std::function<void()> then) override;

 private:
  struct QtApplication;
  // The QApplication on the X display, in the look of the desktop.
  static std::unique_ptr<QtApplication> openApplication();
  DesktopBackend(const BackendOptions& options, std::unique_ptr<QtApplication> application);
  bool watchDescriptor(int descriptor, std::function<void()> onReadable);

  // First, so that it goes after every Qt object below, which all need it.
  std::unique_ptr<QtApplication> application_;
  platform::system::Preferences preferences_;
  std::unique_ptr<platform::system::SecretStore> secrets_;
  std::vector<std::unique_ptr<QSocketNotifier>> watches_;
  platform::app::desktop::QtWorkspace workspace_;
  platform::app::desktop::QtPasteboard pasteboard_;
  platform::app::desktop::X11Keyboard keyboard_;
  platform::app::desktop::QtAlerts alerts_;
  platform::audio::capture::PulseAudioSystem audio_;
  // After the objects its workers' work may use, so that the workers are joined
  // first; before the objects that schedule on it.
  platform::system::MainLoop loop_;
  std::unique_ptr<platform::app::desktop::QtMainLoopDriver> driver_;
  platform::app::desktop::QtStatusBar statusBar_;
  platform::app::desktop::QtWindowHost windows_;
  std::shared_ptr<platform::system::Timer> handOverWait_;
};

}  // namespace vesk
