#pragma once
// Runs Qt's event loop (and with it a main loop a Qt driver runs) from a test, for
// tests of widgets and windows on a display of their own, and saves the screen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/Patience.hpp"

namespace vesk::testing {

// Processes events until `done` answers true; false when `timeout` passed first.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Processes events for `duration`.
inline void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

// The whole screen as "<name>.png" in `folder`.
inline void saveScreenshot(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  auto path = folder / (name + ".png");
  ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path.string())));
}

// The same from a test with no Qt application of its own (one watching other programs'
// windows): one is made for the moment on the display.
inline void saveScreenshotOfTheDisplay(const std::filesystem::path& folder, const std::string& name) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char program[] = "screenshot";
  char* argv[] = {program, nullptr};
  QGuiApplication screen(argc, argv);
  saveScreenshot(folder, name);
}

}  // namespace vesk::testing
