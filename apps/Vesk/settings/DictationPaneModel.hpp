#pragma once
#include <array>
#include <cstdint>
#include <functional>

namespace platform::system {
class Preferences;
}

namespace vesk {

class DictationPipeline;

// The "Dictation" tab: which right-hand modifier is the push-to-talk key. A choice
// goes to the pipeline, which stores it and watches the new key at once. Main thread.
class DictationPaneModel {
 public:
  struct KeyChoice {
    std::int64_t keycode;
    const char* label;
  };
  static constexpr std::array<KeyChoice, 3> keyChoices{{
      {54, "Right Super — default"},
      {61, "Right Alt (AltGr)"},
      {62, "Right Ctrl"},
  }};

  // The key stored in the preferences; right Command for anything else.
  DictationPaneModel(DictationPipeline& pipeline, const platform::system::Preferences& preferences);

  std::function<void()> onChange;

  std::int64_t keycode() const { return keycode_; }
  void setKeycode(std::int64_t keycode);

 private:
  DictationPipeline& pipeline_;
  std::int64_t keycode_;
};

}  // namespace vesk
