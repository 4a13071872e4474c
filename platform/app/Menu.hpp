#pragma once
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::app {

class Menu;

// One entry of a menu: a titled item or a separator. A backend renders the tree;
// the headless backend leaves it for tests to read and to choose items from.
struct MenuItem {
  std::string title;
  bool isSeparator = false;
  bool enabled = true;
  bool hidden = false;
  bool checked = false;
  // A key that chooses the item together with the Command modifier (Control on a
  // Linux desktop); empty for none.
  std::string keyEquivalent;
  std::string toolTip;
  std::any representedObject;
  std::shared_ptr<Menu> submenu;
  // Runs when the item is chosen, with the item itself. Items without an action
  // (and without a submenu) do nothing when chosen.
  std::function<void(MenuItem&)> action;

  static std::shared_ptr<MenuItem> make(std::string title, std::function<void(MenuItem&)> action = nullptr,
                                        std::string keyEquivalent = "");
  static std::shared_ptr<MenuItem> separator();
  // Chooses the item as the user would: nothing happens unless it is enabled, visible and has an action.
  void choose();
};

class Menu {
 public:
  explicit Menu(std::string title = "") : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  // With automatic enabling off, an item is enabled unless it is explicitly disabled.
  bool autoenablesItems = true;
  // Called just before the menu opens (the menu's delegate hook).
  std::function<void(Menu&)> onNeedsUpdate;

  void addItem(std::shared_ptr<MenuItem> item) { items_.push_back(std::move(item)); }
  void removeAllItems() { items_.clear(); }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  // The first item with this title, or null.
  MenuItem* item(const std::string& title) const;
  // What the user sees when the menu opens: the update hook runs first.
  void open();

 private:
  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

}  // namespace platform::app
