#pragma once
#include <QPoint>
#include <QRect>

#include "platform/app/Geometry.hpp"

namespace platform::app::desktop {

// Qt measures from the top left of the virtual desktop with y down; the
// application from the bottom left of the main (primary) screen with y up.
// `mainBottom` is the primary screen's bottom edge in Qt's coordinates.
inline Rect fromQt(const QRect& rect, int mainBottom) {
  return {{static_cast<double>(rect.x()), static_cast<double>(mainBottom - (rect.y() + rect.height()))},
          {static_cast<double>(rect.width()), static_cast<double>(rect.height())}};
}

inline QRect toQt(const Rect& rect, int mainBottom) {
  int height = static_cast<int>(rect.size.height);
  return {static_cast<int>(rect.origin.x), mainBottom - static_cast<int>(rect.origin.y) - height,
          static_cast<int>(rect.size.width), height};
}

inline Point fromQt(const QPoint& point, int mainBottom) {
  return {static_cast<double>(point.x()), static_cast<double>(mainBottom - point.y())};
}

// The primary screen's bottom edge, 0 without screens.
int mainScreenBottom();

}  // namespace platform::app::desktop
