/*
 * Keeps an item's data as an ordered list with one entry per type, searched from the front, and
 * builds the plain-text shortcuts on the clipboard's virtual calls.
 */
#include "platform/app/Pasteboard.hpp"

namespace platform::app {

std::vector<std::string> PasteboardItem::types() const {
  std::vector<std::string> types;
  for (const auto& [type, bytes] : entries_) types.push_back(type);
  return types;
}

std::optional<std::string> PasteboardItem::data(const std::string& type) const {
  for (const auto& [entryType, bytes] : entries_) {
    if (entryType == type) return bytes;
  }
  return std::nullopt;
}

void PasteboardItem::setData(const std::string& type, std::optional<std::string> bytes) {
  for (auto& [entryType, entryBytes] : entries_) {
    if (entryType == type) {
      // Overwriting in place keeps the type's position, so types() still reports the order of
      // first insertion.
      entryBytes = std::move(bytes);
      return;
    }
  }
  entries_.emplace_back(type, std::move(bytes));
}

void Pasteboard::setString(const std::string& text) {
  clearContents();
  PasteboardItem item;
  item.setString(plainTextType, text);
  writeItems({item});
}

std::optional<std::string> Pasteboard::string() const {
  auto all = items();
  if (all.empty()) return std::nullopt;
  // Text held only by a later item is not found.
  return all.front().string(plainTextType);
}

}  // namespace platform::app
