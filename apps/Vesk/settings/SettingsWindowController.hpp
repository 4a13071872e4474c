#pragma once
#include <any>
#include <functional>
#include <memory>

#include "apps/Vesk/settings/SettingsModel.hpp"
#include "platform/app/Window.hpp"

namespace vesk {

// The settings window: built once at launch around the root view model, hidden
// (never destroyed) when the user closes it, and the window's delegate: every
// close makes the pipeline rebuild its clean-up client from the stored settings,
// which is when clean-up edits reach dictation. Main thread.
class SettingsWindowController {
 public:
  // Makes the window record with the view model its content renders, attached to the host.
  using WindowMaker = std::function<std::unique_ptr<platform::app::Window>(std::any viewModel)>;

  SettingsWindowController(AppEnvironment environment, DictationPipeline& pipeline, const WindowMaker& makeWindow);
  SettingsWindowController(const SettingsWindowController&) = delete;
  SettingsWindowController& operator=(const SettingsWindowController&) = delete;

  platform::app::Window* window() const { return window_.get(); }
  SettingsModel& model() { return model_; }

  // Brings the window to the front at the pane that matches the permission, with
  // what to check on this desktop.
  void showPermissionHelp(DesktopPermission permission);
  // The window's close (its close button, Control-W): returns at once.
  void windowWillClose();

 private:
  AppEnvironment env_;
  DictationPipeline& pipeline_;
  // Before the window, so that the window's content, which renders it, goes first.
  SettingsModel model_;
  std::unique_ptr<platform::app::Window> window_;
};

}  // namespace vesk
