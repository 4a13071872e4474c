#pragma once
#include <memory>

#include "apps/Vesk/PlatformBackend.hpp"
#include "platform/app/headless/HeadlessPlatform.hpp"
#include "platform/audio/capture/SimulatedAudioSystem.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/SecretStore.hpp"

namespace vesk {

// The bundle without a desktop: headless workspace, clipboard, keyboard, alerts and
// status bar that record every call, and the simulated audio system. The focused
// window pastes as the Command-V reaches it (`keyboard().pasteTarget`). The program
// runs on it where no desktop backend applies; tests drive it through the concrete
// types its accessors return.
class HeadlessBackend final : public PlatformBackend {
 public:
  explicit HeadlessBackend(const BackendOptions& options);

  std::string name() const override { return "headless"; }
  platform::system::MainLoop& loop() override { return loop_; }
  platform::system::Preferences& preferences() override { return preferences_; }
  platform::system::SecretStore& secrets() override { return *secrets_; }
  platform::app::HeadlessWorkspace& workspace() override { return workspace_; }
  platform::app::HeadlessPasteboard& pasteboard() override { return pasteboard_; }
  platform::app::HeadlessKeyboard& keyboard() override { return keyboard_; }
  platform::app::HeadlessAlerts& alerts() override { return alerts_; }
  platform::app::HeadlessStatusBar& statusBar() override { return statusBar_; }
  platform::app::HeadlessWindowHost& windows() override { return windows_; }
  platform::audio::capture::SimulatedAudioSystem& audio() override { return audio_; }
  void setTerminationHandler(std::function<void()> handler) override { workspace_.onTerminate = std::move(handler); }
  // As the program runs it without a desktop: the keyboard has no desktop session (so
  // no key tap is tried, nor retried), no key tap or monitor is allowed and the
  // microphone is restricted (there is none to grant), so that the start-up log
  // claims nothing that is not there and start-up ends without a microphone.
  void refuseMachineAccess();

 private:
  platform::system::Preferences preferences_;
  std::unique_ptr<platform::system::SecretStore> secrets_;
  platform::app::HeadlessWorkspace workspace_;
  platform::app::HeadlessPasteboard pasteboard_;
  platform::app::HeadlessKeyboard keyboard_;
  platform::app::HeadlessAlerts alerts_;
  platform::app::HeadlessStatusBar statusBar_;
  platform::app::HeadlessWindowHost windows_;
  platform::audio::capture::SimulatedAudioSystem audio_;
  // Last, so that its workers are joined before the objects their work may use go away.
  platform::system::MainLoop loop_;
};

}  // namespace vesk
