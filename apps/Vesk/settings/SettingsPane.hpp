#pragma once
#include <array>
#include <string>

namespace vesk {

// The tabs of the settings window, in their order.
enum class SettingsPane { dictation, cleanup, dictionary, general, aiTools };

struct SettingsTab {
  SettingsPane pane;
  const char* label;
  // A freedesktop icon name for the tab's symbol.
  const char* icon;
};

inline constexpr std::array<SettingsTab, 5> settingsTabs{{
    {SettingsPane::dictation, "Dictation", "audio-input-microphone"},
    {SettingsPane::cleanup, "Cleanup", "tools-check-spelling"},
    {SettingsPane::dictionary, "Dictionary", "accessories-dictionary"},
    {SettingsPane::general, "General", "preferences-system"},
    {SettingsPane::aiTools, "AI Tools", "utilities-terminal"},
}};

}  // namespace vesk
