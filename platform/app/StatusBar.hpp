#pragma once
#include <memory>
#include <string>

#include "platform/app/Menu.hpp"

namespace platform::app {

// An icon in the desktop's status area with a menu.
struct StatusItem {
  // A symbol from the desktop's icon theme; empty for no image.
  std::string imageSymbol;
  std::string accessibilityDescription;
  bool imageIsTemplate = false;
  std::string title;
  std::string toolTip;
  std::shared_ptr<Menu> menu;
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  // A new item of square length, kept in the status area until the process ends.
  virtual std::shared_ptr<StatusItem> addItem() = 0;
  // Whether the desktop has an icon of that name.
  virtual bool hasSymbol(const std::string& name) const = 0;
};

}  // namespace platform::app
