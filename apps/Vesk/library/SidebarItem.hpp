#pragma once
// What the library window's sidebar selects, and the content column's two tabs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vesk {

struct SidebarItem {
  enum class Kind { project, all, dictations, meetings };
  Kind kind = Kind::all;
  std::int64_t projectId = 0;  // only for Kind::project

  static SidebarItem all() { return {Kind::all, 0}; }
  static SidebarItem dictations() { return {Kind::dictations, 0}; }
  static SidebarItem meetings() { return {Kind::meetings, 0}; }
  static SidebarItem project(std::int64_t id) { return {Kind::project, id}; }
  bool operator==(const SidebarItem&) const = default;
};

enum class ContentTab { browse, ask };

// The tab's title: "Browse" or "Ask".
inline std::string contentTabTitle(ContentTab tab) { return tab == ContentTab::browse ? "Browse" : "Ask"; }

}  // namespace vesk

template <>
struct std::hash<vesk::SidebarItem> {
  std::size_t operator()(const vesk::SidebarItem& item) const {
    return std::hash<std::int64_t>{}(item.projectId) * 31 + static_cast<std::size_t>(item.kind);
  }
};
