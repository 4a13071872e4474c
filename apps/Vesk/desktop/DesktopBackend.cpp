/*
 * Runs Vesk on an X11 display through Qt. A start goes through make, which checks the display,
 * opens the one QApplication and hands it to the constructor; that ties the main loop to Qt and
 * registers a view builder for each window name. At quit, whenClipboardCanBeHandedOver holds back
 * its callback while a clipboard manager is still copying, and the destructor then offers the
 * manager what Vesk still holds. alertAlone takes the same display checks but builds nothing
 * beyond the QApplication and one alert.
 */
#include "apps/Vesk/desktop/DesktopBackend.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QStyle>
#include <chrono>
#include <cstdlib>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/desktop/CommandKeyTable.hpp"
#include "apps/Vesk/dictation/views/IndicatorView.hpp"
#include "apps/Vesk/library/views/LibraryView.hpp"
#include "apps/Vesk/settings/views/SettingsRootView.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/app/desktop/X11Session.hpp"

namespace vesk {

// The process's QApplication with the arguments it keeps referring to.
struct DesktopBackend::QtApplication {
  // QApplication takes argc by reference and keeps argv, so both must outlive it: they are
  // declared before it and sit beside it in one heap object that never moves.
  int argc = 1;
  char name[5] = "Vesk";
  char* argv[2] = {name, nullptr};
  QApplication application{argc, argv};
};

namespace {

bool nonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

// The QApplication on the X display, in the look of the desktop.
std::unique_ptr<DesktopBackend::QtApplication> DesktopBackend::openApplication() {
  // The key tap, the paste and the window code speak X11 whatever platform Qt would pick.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto application = std::make_unique<QtApplication>();
  // Closing the last window must not end the program, which goes on with its status menu and
  // push-to-talk key.
  QApplication::setQuitOnLastWindowClosed(false);
  // Where the desktop names no style of its own Qt falls back to its dated "Windows"
  // look; Fusion is its modern one.
  if (QApplication::style()->name().compare("windows", Qt::CaseInsensitive) == 0) QApplication::setStyle("Fusion");
  return application;
}

// Both checks come before openApplication because Qt's xcb plugin aborts the process when it
// cannot connect, which would leave no chance to log and return null.
std::unique_ptr<PlatformBackend> DesktopBackend::make(const BackendOptions& options) {
  if (!nonEmpty(std::getenv("DISPLAY"))) {
    veskLog(
        "Wayland session without X11 (no XWayland, DISPLAY unset): Wayland lets no program watch a key globally or "
        "type into another window, so Vesk cannot run its desktop backend here.");
    return nullptr;
  }
  if (!platform::app::desktop::canOpenX11Display()) {
    veskLog(std::string("cannot open the X display ") + std::getenv("DISPLAY") + ".");
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. The QApplication exists before the
  // constructor starts, as the Qt members need.
  return std::unique_ptr<PlatformBackend>(new DesktopBackend(options, openApplication()));
}

// Blocks in runModal until the alert is closed; the QApplication is local and goes on return. Qt
// allows one at a time, so this must not be called while a DesktopBackend lives.
bool DesktopBackend::alertAlone(const platform::app::Alert& alert) {
  if (!nonEmpty(std::getenv("DISPLAY")) || !platform::app::desktop::canOpenX11Display()) return false;
  const auto application = openApplication();
  platform::app::desktop::QtAlerts().runModal(alert);
  return true;
}

// Members are built in the header's order, not this list's. Without makeSecrets the secrets live
// in memory and go with the process; without a clock the loop uses the shared system clock.
DesktopBackend::DesktopBackend(const BackendOptions& options, std::unique_ptr<QtApplication> application)
    : application_(std::move(application)),
      preferences_(options.applicationId, options.preferencesDirectory),
      secrets_(options.makeSecrets ? options.makeSecrets() : std::make_unique<platform::system::InMemorySecretStore>()),
      keyboard_([this](int descriptor, std::function<void()> onReadable) {
        return watchDescriptor(descriptor, std::move(onReadable));
      }),
      loop_(options.clock != nullptr ? *options.clock : platform::system::SystemClock::shared()),
      driver_(std::make_unique<platform::app::desktop::QtMainLoopDriver>(loop_)),
      statusBar_(loop_,
                 [] {
                   veskLog(
                       "no system tray on this desktop: the status menu is in the window \"Vesk Status\" instead "
                       "(GNOME shows tray icons with its AppIndicator extension); it moves into a tray once one "
                       "appears.");
                 }),
      windows_(preferences_) {
  loop_.setDriver(driver_.get());
  windows_.setContent("VeskIndicator", [](const platform::app::Window& window) -> std::unique_ptr<QWidget> {
    // The cast must name the exact pointer type stored, const included; any other type throws
    // std::bad_any_cast.
    return std::make_unique<IndicatorView>(*std::any_cast<const IndicatorModel*>(window.viewModel));
  });
  // The library and settings windows answer the same Control keys.
  auto withKeyTable = [this](std::unique_ptr<QWidget> view) {
    new CommandKeyTable(*view, [this] { workspace_.terminate(); });
    return view;
  };
  // The helper is captured by copy because the local one is gone by the time a window asks for its
  // content.
  windows_.setContent("VeskSettingsWindow", [withKeyTable](const platform::app::Window& window) {
    return withKeyTable(std::make_unique<SettingsRootView>(*std::any_cast<SettingsModel*>(window.viewModel)));
  });
  windows_.setContent("VeskMainWindow", [this, withKeyTable](const platform::app::Window& window) {
    return withKeyTable(std::make_unique<LibraryView>(*std::any_cast<KnowledgeModel*>(window.viewModel), pasteboard_));
  });
  // DISPLAY cannot be null here: make returned early if it was unset or empty.
  veskLog("desktop: X11 display " + std::string(std::getenv("DISPLAY")) +
          ", key tap through XInput2, paste through XTest, clipboard and tray through Qt, microphone through "
          "PulseAudio.");
}

DesktopBackend::~DesktopBackend() {
  // driver_ is declared after loop_ and so destroyed before it; clearing the pointer keeps the
  // loop from holding a dead driver.
  loop_.setDriver(nullptr);
  using Outcome = platform::app::desktop::QtPasteboard::HandOver::Outcome;
  if (!pasteboard_.ownsClipboard()) return;
  if (platform::app::desktop::selectionOwned("CLIPBOARD_MANAGER")) {
    veskLog("clipboard: handing what Vesk holds to the clipboard manager.");
  }
  // A manager slow on a loaded machine or a remote display has the 5 s Qt would give it;
  // one that copied the contents as they came holds them already.
  const auto handOver = pasteboard_.handOverToManager(std::chrono::seconds(5), std::chrono::milliseconds(100));
  const auto seconds = formatted("%.1f s", std::chrono::duration<double>(handOver.waited).count());
  // Another program can take the clipboard after the check above, so notHeld is still possible
  // here.
  switch (handOver.outcome) {
    case Outcome::notHeld:
      return;
    case Outcome::noManager:
      veskLog(
          "clipboard: no clipboard manager is running (none holds CLIPBOARD_MANAGER), so what Vesk holds on the "
          "clipboard leaves with it, unless a clipboard history has kept a copy.");
      return;
    case Outcome::taken:
      veskLog("clipboard: handed to the clipboard manager.");
      return;
    case Outcome::refused:
    case Outcome::notAnswered:
      break;
  }
  // Only refused and notAnswered get this far. A wait of 5.04 s reads "did not answer the
  // hand-over within 5.0 s".
  const std::string what =
      handOver.outcome == Outcome::refused ? "refused the hand-over" : "did not answer the hand-over within " + seconds;
  if (handOver.managerHadACopy) {
    veskLog("clipboard: the clipboard manager " + what +
            "; it had copied what Vesk held as it came (as a clipboard history does), and puts that copy back on the "
            "clipboard once Vesk has gone.");
  } else {
    veskLog("clipboard: the clipboard manager " + what +
            ", so what Vesk held on the clipboard stays only where a copy of it was made before (a clipboard history "
            "makes one).");
  }
}

// Calls `then` once: before returning if no copying is under way, otherwise later from a timer on
// the main loop, so a caller must not count on either.
void DesktopBackend::whenClipboardCanBeHandedOver(std::function<void()> then) {
  // A manager copies in several requests: it is done once none has come for a while.
  constexpr std::chrono::milliseconds quiet{100};
  if (!pasteboard_.managerStillCopying(quiet)) return then();
  veskLog("clipboard: waiting for the clipboard manager to copy what Vesk gave back.");
  const auto started = loop_.clock().monotonicNow();
  handOverWait_ = loop_.every(std::chrono::milliseconds(20), [this, started, quiet, then = std::move(then)] {
    const bool copying = pasteboard_.managerStillCopying(quiet);
    // Checked every 20 ms: still copying at 980 ms waits on, at 1,000 ms it gives up, so a stuck
    // manager cannot hold up the quit.
    if (copying && loop_.clock().monotonicNow() - started < std::chrono::seconds(1)) return;
    // Stopped before `then` runs, so that no later tick can call it again.
    handOverWait_->invalidate();
    if (copying) veskLog("clipboard: the clipboard manager has not copied what Vesk gave back within a second.");
    then();
  });
}

// The notifier has no Qt parent; watches_ owns it until the backend goes. It fires for as long as
// unread data remains, so onReadable has to drain the descriptor or it is called over and over.
bool DesktopBackend::watchDescriptor(int descriptor, std::function<void()> onReadable) {
  auto watch = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(watch.get(), &QSocketNotifier::activated, [onReadable = std::move(onReadable)] { onReadable(); });
  watches_.push_back(std::move(watch));
  return true;
}

}  // namespace vesk
