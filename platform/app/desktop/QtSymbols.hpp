#pragma once
#include <QColor>
#include <QIcon>
#include <optional>
#include <string>

namespace platform::app::desktop {

// The symbols the program ships with, as Qt resources (":/symbols/<name>.svg",
// drawn on a 24-unit grid), under the names the views use: "bird", "mic",
// "folder", "tray.full", … A symbol is a template: it is drawn in one colour (the
// palette's text colour unless a tint is given, its disabled text colour for a
// disabled icon), sharp at any size.
bool hasShippedSymbol(const std::string& name);
// A null icon for a name the program does not ship.
QIcon symbolIcon(const std::string& name, std::optional<QColor> tint = std::nullopt);

}  // namespace platform::app::desktop
