/*
 * Answers questions about the desktop from its current state on each call and keeps none of it.
 * Rectangles and points go through fromQt() with mainScreenBottom(), so screens and pointer share
 * one coordinate system with the window frames. The frontmost application is asked of X11 over the
 * connection Qt already has open.
 */
#include "platform/app/desktop/QtWorkspace.hpp"

#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include "platform/app/desktop/QtGeometry.hpp"
#include "platform/app/desktop/X11Session.hpp"

namespace platform::app::desktop {
namespace {

// Null without an application object or when Qt runs on a platform other than X11, such as
// Wayland; no frontmost application is then reported.
void* qtDisplay() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? static_cast<void*>(x11->display()) : nullptr;
}

}  // namespace

std::optional<std::string> QtWorkspace::frontmostApplicationIdentifier() const {
  void* display = qtDisplay();
  return display != nullptr ? activeWindowClass(display) : std::nullopt;
}

bool QtWorkspace::openURL(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void QtWorkspace::terminate() {
  if (onTerminate) onTerminate();
}

std::vector<Screen> QtWorkspace::screens() const {
  std::vector<Screen> result;
  int bottom = mainScreenBottom();
  auto* primary = QGuiApplication::primaryScreen();
  // The primary screen goes first whatever Qt's order: screens B, A with A primary give A, B.
  if (primary != nullptr) result.push_back({fromQt(primary->geometry(), bottom)});
  for (auto* screen : QGuiApplication::screens()) {
    if (screen != primary) result.push_back({fromQt(screen->geometry(), bottom)});
  }
  return result;
}

std::optional<Screen> QtWorkspace::mainScreen() const {
  auto* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return std::nullopt;
  return Screen{fromQt(primary->geometry(), mainScreenBottom())};
}

Point QtWorkspace::mouseLocation() const { return fromQt(QCursor::pos(), mainScreenBottom()); }

}  // namespace platform::app::desktop
