/*
 * Ties the settings window to its model and the dictation pipeline, so that a close reaches the
 * model first and then has the pipeline reload its cleaner.
 */
#include "apps/Vesk/settings/SettingsWindowController.hpp"

#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "platform/app/Workspace.hpp"

namespace vesk {

// Members initialise in declaration order, so env_ takes its copy before the model receives the
// moved environment.
SettingsWindowController::SettingsWindowController(AppEnvironment environment, DictationPipeline& pipeline,
                                                   const WindowMaker& makeWindow)
    : env_(environment), pipeline_(pipeline), model_(std::move(environment), pipeline) {
  window_ = makeWindow(&model_);
  window_->onWillClose = [this] { windowWillClose(); };
}

void SettingsWindowController::showPermissionHelp(DesktopPermission permission) {
  model_.showPermissionHelp(permission);
  window_->makeKeyAndOrderFront();
  env_.workspace.activateIgnoringOtherApps();
}

void SettingsWindowController::windowWillClose() {
  model_.windowClosed();
  pipeline_.reloadCleaner();
}

}  // namespace vesk
