/*
 * Builds menu entries, finds them by title and runs their actions, with no drawing of its own.
 */
#include "platform/app/Menu.hpp"

namespace platform::app {

std::shared_ptr<MenuItem> MenuItem::make(std::string title, std::function<void(MenuItem&)> action,
                                         std::string keyEquivalent) {
  auto item = std::make_shared<MenuItem>();
  item->title = std::move(title);
  item->action = std::move(action);
  item->keyEquivalent = std::move(keyEquivalent);
  return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() {
  auto item = std::make_shared<MenuItem>();
  item->isSeparator = true;
  return item;
}

void MenuItem::choose() {
  // Calling an empty std::function would throw, so a missing action ends here too.
  if (!enabled || hidden || isSeparator || !action) return;
  // The action may rebuild the menu that holds this item; keep a copy alive.
  auto run = action;
  run(*this);
}

MenuItem* Menu::item(const std::string& title) const {
  for (const auto& item : items_) {
    // Hidden and disabled items still match; a separator never does, even for an empty title.
    if (!item->isSeparator && item->title == title) return item.get();
  }
  return nullptr;
}

void Menu::open() {
  // The hook may replace the items, so look up pointers from item() again afterwards.
  if (onNeedsUpdate) onNeedsUpdate(*this);
}

}  // namespace platform::app
