#pragma once
#include <functional>
#include <memory>

#include "apps/Vesk/AppEnvironment.hpp"
#include "apps/Vesk/DictationPipeline.hpp"
#include "apps/Vesk/KnowledgeIndexing.hpp"
#include "apps/Vesk/MeetingControls.hpp"
#include "apps/Vesk/StatusItemController.hpp"
#include "platform/app/Window.hpp"

namespace vesk {

// The parts other subsystems provide, made during start-up with their store providers.
struct AppComponents {
  std::function<std::shared_ptr<MeetingControls>(StoreProvider, const AppEnvironment&)> makeMeetingController;
  std::function<std::shared_ptr<KnowledgeIndexing>(StoreProvider)> makeKnowledgeService;
  // Called whenever a stored meeting should be indexed; set by start-up on the meeting controller.
  std::function<void(MeetingControls&, std::function<void()>)> setOnMeetingStored;

  // What the program runs: meeting capture and processing, and the knowledge
  // service's background indexing.
  static AppComponents standard(platform::system::MainLoop& loop);
};

// The application delegate: builds the object graph once when launching has
// finished, in a fixed order, and tears it down at termination. Main thread.
class AppDelegate {
 public:
  AppDelegate(AppEnvironment environment, AppComponents components);

  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  bool applicationSupportsSecureRestorableState() const { return true; }
  // The settings window's close: clean-up settings edited there take effect.
  void settingsWindowWillClose();

  DictationPipeline* pipeline() const { return pipeline_.get(); }
  MeetingControls* meetingController() const { return meetingController_.get(); }
  KnowledgeIndexing* knowledge() const { return knowledge_.get(); }
  StatusItemController* statusController() const { return statusController_.get(); }
  platform::app::Window* mainWindow() const { return mainWindow_.get(); }
  platform::app::Window* settingsWindow() const { return settingsWindow_.get(); }
  StoreProvider storeProvider() const;

 private:
  std::unique_ptr<platform::app::Window> makeWindow(const std::string& title, platform::app::Size size,
                                                    platform::app::Size minimum, const std::string& autosaveName);
  void showMainWindow();

  AppEnvironment env_;
  AppComponents components_;
  std::shared_ptr<DictationPipeline> pipeline_;
  std::shared_ptr<MeetingControls> meetingController_;
  std::unique_ptr<StatusItemController> statusController_;
  std::unique_ptr<platform::app::Window> mainWindow_;
  std::unique_ptr<platform::app::Window> settingsWindow_;
  std::shared_ptr<KnowledgeIndexing> knowledge_;
};

}  // namespace vesk
