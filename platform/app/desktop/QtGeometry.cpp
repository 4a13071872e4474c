/*
 * Finds the edge that the coordinate conversions flip around.
 */
#include "platform/app/desktop/QtGeometry.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace platform::app::desktop {

int mainScreenBottom() {
  auto* screen = QGuiApplication::primaryScreen();
  // QRect::bottom() is the last row inside: 1079 for 1080 rows from 0.
  return screen != nullptr ? screen->geometry().bottom() + 1 : 0;
}

}  // namespace platform::app::desktop
