#include "apps/Vesk/VeskApp.hpp"

#include <mutex>
#include <sstream>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/library/RealKnowledgeService.hpp"
#include "apps/Vesk/meetings/MeetingController.hpp"
#include "platform/app/WindowHost.hpp"
#include "platform/app/Workspace.hpp"
#include "platform/system/Preferences.hpp"

namespace vesk {

using platform::app::Window;

namespace {

// The key of a window's saved frame is this and its autosave name.
const std::string windowFrameKeyPrefix = "NSWindow Frame ";

// A failure that repeats (every move of a window, say) is logged once.
void logPreferencesProblem(const platform::system::Preferences::Problem& problem) {
  static std::mutex mutex;
  static std::string last;
  std::lock_guard lock(mutex);
  if (problem.text != last) veskLog(problem.text);
  last = problem.text;
}

}  // namespace

AppComponents AppComponents::standard(platform::system::MainLoop& loop) {
  return {[](StoreProvider provider, const AppEnvironment& env) {
            return std::make_shared<MeetingController>(env.loop, env.audio, env.preferences, env.paths.recordings,
                                                       std::move(provider));
          },
          [&loop](StoreProvider provider, StoreProvider readableProvider) {
            auto service =
                std::make_shared<RealKnowledgeService>(loop, std::move(provider), std::move(readableProvider));
            return KnowledgeParts{service, service};
          },
          [](MeetingControls& controls, std::function<void()> indexSoon) {
            static_cast<MeetingController&>(controls).onMeetingStored = std::move(indexSoon);
          }};
}

AppDelegate::AppDelegate(AppEnvironment environment, AppComponents components)
    : env_(std::move(environment)), components_(std::move(components)) {}

StoreProvider AppDelegate::storeProvider() const {
  return [pipeline = pipeline_] { return pipeline ? pipeline->store() : nullptr; };
}

StoreProvider AppDelegate::readableStoreProvider() const {
  return [pipeline = pipeline_] { return pipeline ? pipeline->readableStore() : nullptr; };
}

AppDelegate::~AppDelegate() { env_.preferences.setProblemHandler(logPreferencesProblem); }

void AppDelegate::applicationDidFinishLaunching() {
  veskLog("Vesk 0.1.0 starting.");
  // What the preferences file could not give or take is logged from here on, what
  // the load found first; that is said in the settings window too.
  std::optional<platform::system::Preferences::Problem> unreadPreferences;
  env_.preferences.setProblemHandler([&unreadPreferences](const platform::system::Preferences::Problem& problem) {
    logPreferencesProblem(problem);
    if (problem.loadFailed) unreadPreferences = problem;
  });
  pipeline_ = std::make_shared<DictationPipeline>(env_);
  meetingController_ = components_.makeMeetingController(storeProvider(), env_);
  knowledge_ = components_.makeKnowledgeService(storeProvider(), readableStoreProvider());
  knowledgeModel_ = std::make_unique<KnowledgeModel>(env_.loop, *knowledge_.service, env_.preferences, env_.secrets);
  mainWindow_ = makeWindow("Vesk", {1100, 720}, {860, 520}, "VeskMainWindow", knowledgeModel_.get());
  settingsWindowController_ = std::make_unique<SettingsWindowController>(env_, *pipeline_, [this](std::any viewModel) {
    return makeWindow("Vesk Settings", {560, 480}, {560, 480}, "VeskSettingsWindow", std::move(viewModel));
  });
  if (unreadPreferences) settingsWindowController_->model().preferencesUnreadable(*unreadPreferences);
  // Once the settings window exists, a change the user made there that was not
  // saved is also said in it. Window frames are the windows' own writes.
  env_.preferences.setProblemHandler([&loop = env_.loop, failed = guard_.guard([this](std::string cause) {
    settingsWindowController_->model().saveFailed(cause);
  })](const platform::system::Preferences::Problem& problem) {
    logPreferencesProblem(problem);
    if (problem.saveFailed && !problem.key.starts_with(windowFrameKeyPrefix)) {
      loop.runOnMain([failed, cause = problem.cause]() mutable { failed(cause); });
    }
  });
  statusController_ = std::make_unique<StatusItemController>(
      env_, *pipeline_, *meetingController_, [this] { showMainWindow(); }, settingsWindowController_.get());
  std::weak_ptr<KnowledgeIndexing> weakKnowledge = knowledge_.indexing;
  // Each stored session is indexed soon, and shown at once in the library window when it is open.
  auto stored = [weakKnowledge, shown = guard_.guard([this] {
    if (mainWindow_->visible) knowledgeModel_->sessionStored();
  })]() mutable {
    if (auto knowledge = weakKnowledge.lock()) knowledge->indexSoon();
    shown();
  };
  pipeline_->onDictationStored = stored;
  // A meeting that failed for want of models is tried again once the recognizer's have come.
  pipeline_->onModelsReady = [meetings = std::weak_ptr(meetingController_)] {
    if (auto controls = meetings.lock()) controls->modelsBecameAvailable();
  };
  meetingController_->setOnUnprocessedChange(
      guard_.guard([this] { knowledgeModel_->setUnprocessedRecordings(meetingController_->unprocessedRecordings()); }));
  if (components_.setOnMeetingStored) components_.setOnMeetingStored(*meetingController_, stored);
  // The library window says, above all, when history is not being saved, and what the
  // store did about its file when dictation was the first to hear it.
  pipeline_->onHistoryChange = guard_.guard([this] { knowledgeModel_->setStoreNotice(pipeline_->history().notice()); });
  pipeline_->onStoreFileNotices =
      guard_.guard([this](const std::vector<std::string>& notices) { knowledgeModel_->storeFollowedItsFile(notices); });
  pipeline_->start();
  knowledge_.indexing->indexSoon();
}

void AppDelegate::applicationWillTerminate() {
  if (meetingController_ && meetingController_->state().isRecording()) {
    veskLog("meeting: app quitting mid-recording — finalizing the file.");
    meetingController_->stopRecording();
  }
  if (pipeline_) pipeline_->teardown();
}

void AppDelegate::showMainWindow() {
  if (!mainWindow_) return;
  mainWindow_->makeKeyAndOrderFront();
  env_.workspace.activateIgnoringOtherApps();
  knowledgeModel_->refreshAll();
}

std::unique_ptr<Window> AppDelegate::makeWindow(const std::string& title, platform::app::Size size,
                                                platform::app::Size minimum, const std::string& autosaveName,
                                                std::any viewModel) {
  auto window = std::make_unique<Window>();
  window->title = title;
  window->styleMask = Window::titled | Window::closable | Window::miniaturizable | Window::resizable;
  window->frame = {{0, 0}, size};
  window->minSize = minimum;
  window->releasedWhenClosed = false;
  if (auto screen = env_.workspace.mainScreen()) window->center(*screen);
  window->frameAutosaveName = autosaveName;
  window->contentName = autosaveName;
  window->viewModel = std::move(viewModel);
  // A frame saved in an earlier run, as "x y width height", takes effect; smaller
  // than the minimum is not allowed.
  if (auto saved = env_.preferences.string(windowFrameKeyPrefix + autosaveName)) {
    std::istringstream in(*saved);
    platform::app::Rect frame;
    if (in >> frame.origin.x >> frame.origin.y >> frame.size.width >> frame.size.height) {
      frame.size.width = std::max(frame.size.width, minimum.width);
      frame.size.height = std::max(frame.size.height, minimum.height);
      window->frame = frame;
    }
  }
  env_.windows.attach(*window);
  return window;
}

}  // namespace vesk
