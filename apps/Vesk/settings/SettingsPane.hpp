#pragma once
#include <array>
#include <string>

namespace vesk {

// The tabs of the settings window, in their order.
enum class SettingsPane { dictation, cleanup, dictionary, general, aiTools };

struct SettingsTab {
  SettingsPane pane;
  const char* label;
  // The tab's symbol, one the program ships (platform/app/desktop/QtSymbols.hpp).
  const char* icon;
};

inline constexpr std::array<SettingsTab, 5> settingsTabs{{
    {SettingsPane::dictation, "Dictation", "mic"},
    {SettingsPane::cleanup, "Cleanup", "wand.and.stars"},
    {SettingsPane::dictionary, "Dictionary", "character.book.closed"},
    {SettingsPane::general, "General", "gearshape"},
    {SettingsPane::aiTools, "AI Tools", "terminal"},
}};

}  // namespace vesk
