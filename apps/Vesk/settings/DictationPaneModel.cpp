/*
 * Mirrors the stored push-to-talk keycode and passes each different choice to the pipeline before
 * notifying the listener; choosing the current key again does nothing.
 */
#include "apps/Vesk/settings/DictationPaneModel.hpp"

#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "apps/Vesk/dictation/DictationSettings.hpp"

namespace vesk {

DictationPaneModel::DictationPaneModel(DictationPipeline& pipeline, const platform::system::Preferences& preferences)
    : pipeline_(pipeline), keycode_(DictationSettings::read(preferences).pttKey.keycode) {}

void DictationPaneModel::setKeycode(std::int64_t keycode) {
  if (keycode == keycode_) return;
  keycode_ = keycode;
  pipeline_.setPTTKeycode(keycode);
  if (onChange) onChange();
}

}  // namespace vesk
