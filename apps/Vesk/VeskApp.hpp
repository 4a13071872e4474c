#pragma once
#include <any>
#include <functional>
#include <memory>

#include "apps/Vesk/AppEnvironment.hpp"
#include "apps/Vesk/KnowledgeIndexing.hpp"
#include "apps/Vesk/MeetingControls.hpp"
#include "apps/Vesk/StatusItemController.hpp"
#include "apps/Vesk/dictation/DictationPipeline.hpp"
#include "apps/Vesk/library/KnowledgeModel.hpp"
#include "apps/Vesk/library/KnowledgeService.hpp"
#include "apps/Vesk/settings/SettingsWindowController.hpp"
#include "platform/app/Window.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace vesk {

// The knowledge service's two faces: what the library window reads, and the
// debounced indexing that start-up hooks to stored sessions (one object in the program).
struct KnowledgeParts {
  std::shared_ptr<KnowledgeService> service;
  std::shared_ptr<KnowledgeIndexing> indexing;
};

// The parts other subsystems provide, made during start-up with their store providers.
struct AppComponents {
  std::function<std::shared_ptr<MeetingControls>(StoreProvider, const AppEnvironment&)> makeMeetingController;
  // Given the store to write and the store to read the history from.
  std::function<KnowledgeParts(StoreProvider, StoreProvider)> makeKnowledgeService;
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
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  bool applicationSupportsSecureRestorableState() const { return true; }

  DictationPipeline* pipeline() const { return pipeline_.get(); }
  MeetingControls* meetingController() const { return meetingController_.get(); }
  KnowledgeIndexing* knowledge() const { return knowledge_.indexing.get(); }
  // The library window's view model, over the knowledge service.
  KnowledgeModel* knowledgeModel() const { return knowledgeModel_.get(); }
  StatusItemController* statusController() const { return statusController_.get(); }
  platform::app::Window* mainWindow() const { return mainWindow_.get(); }
  platform::app::Window* settingsWindow() const {
    return settingsWindowController_ ? settingsWindowController_->window() : nullptr;
  }
  SettingsWindowController* settingsWindowController() const { return settingsWindowController_.get(); }
  StoreProvider storeProvider() const;
  // The store the history is read from: the pipeline's store, or its database opened
  // read-only while the folder cannot be written.
  StoreProvider readableStoreProvider() const;
  // Brings the library window forward and refreshes it (projects, sessions, an index
  // pass): the status menu's "Open Vesk…", and what a second start of the program asks
  // for. Nothing before launching has finished.
  void showMainWindow();

 private:
  std::unique_ptr<platform::app::Window> makeWindow(const std::string& title, platform::app::Size size,
                                                    platform::app::Size minimum, const std::string& autosaveName,
                                                    std::any viewModel = {});
  AppEnvironment env_;
  AppComponents components_;
  std::shared_ptr<DictationPipeline> pipeline_;
  std::shared_ptr<MeetingControls> meetingController_;
  KnowledgeParts knowledge_;
  // Before the windows: the library window's view renders it until the window goes.
  std::unique_ptr<KnowledgeModel> knowledgeModel_;
  std::unique_ptr<StatusItemController> statusController_;
  std::unique_ptr<platform::app::Window> mainWindow_;
  std::unique_ptr<SettingsWindowController> settingsWindowController_;
  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
