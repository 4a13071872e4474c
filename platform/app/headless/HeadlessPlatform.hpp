#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app/Alert.hpp"
#include "platform/app/KeyboardEvents.hpp"
#include "platform/app/Pasteboard.hpp"
#include "platform/app/StatusBar.hpp"
#include "platform/app/Window.hpp"
#include "platform/app/WindowHost.hpp"
#include "platform/app/Workspace.hpp"
#include "platform/system/Clock.hpp"

namespace platform::app {

class HeadlessKeyboard;

// The platform without a desktop: every call is recorded, and tests play the user
// and the system through the public fields and the feed functions.
class HeadlessPasteboard final : public Pasteboard {
 public:
  void clearContents() override;
  std::vector<PasteboardItem> items() const override { return items_; }
  bool writeItems(const std::vector<PasteboardItem>& items) override;
  std::int64_t changeCount() const override { return changeCount_; }
  std::unique_ptr<PasteTargetWatch> watchPasteTarget(std::function<void(PasteTaker)> onTaken) override;

  // While set, another program holds the clipboard with a newer claim: clearing and
  // writing change nothing, and writes say so.
  bool heldByAnotherProgram = false;
  // Whether a window has the keyboard focus, as a paste's watch begins.
  bool windowFocused = true;

  // The window with the keyboard focus pastes: it reads the plain text, and the live
  // watches hear of it. What it got.
  std::optional<std::string> pasteIntoFocusedWindow();
  // The user has moved the focus to another window and pressed Control-V there.
  std::optional<std::string> pasteByHandIntoAnotherWindow();

 private:
  class Watch;
  std::optional<std::string> pasteBy(PasteTaker taker);
  std::vector<PasteboardItem> items_;
  std::int64_t changeCount_ = 0;
  std::set<Watch*> watches_;
};

class HeadlessEventTap final : public EventTap {
 public:
  HeadlessEventTap(HeadlessKeyboard& keyboard, KeyboardEvents::TapCallback callback);
  ~HeadlessEventTap() override;
  bool attachToMainLoop() override;
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const override { return enabled_; }
  void invalidate() override;

 private:
  friend class HeadlessKeyboard;
  HeadlessKeyboard& keyboard_;
  KeyboardEvents::TapCallback callback_;
  bool enabled_ = true;
  bool attached_ = false;
  bool valid_ = true;
};

struct PostedKeyEvent {
  std::uint16_t keycode = 0;
  bool keyDown = false;
  std::uint64_t flags = 0;
  system::MonotonicInstant at;
};

class HeadlessKeyboard final : public KeyboardEvents {
 public:
  explicit HeadlessKeyboard(const system::Clock& clock) : clock_(clock) {}

  bool hasDesktopSession() const override { return desktopSession; }
  bool isAccessibilityTrusted(bool prompt) override;
  std::unique_ptr<EventTap> createFlagsChangedTap(TapCallback callback) override;
  std::optional<MonitorToken> addGlobalFlagsChangedMonitor(MonitorHandler handler) override;
  void removeMonitor(MonitorToken token) override;
  bool postKeyEvent(std::uint16_t keycode, bool keyDown, std::uint64_t flags) override;
  bool isSecureEventInputEnabled() const override { return secureInput; }

  // What the system allows; tests change these at any time. Without a desktop
  // session the keyboard stands for none at all (a start with no desktop).
  bool desktopSession = true;
  bool trusted = true;
  bool tapCreationAllowed = true;  // also needs `trusted`
  bool tapAttachAllowed = true;
  bool monitorAllowed = true;
  bool secureInput = false;
  int promptCount = 0;
  std::vector<PostedKeyEvent> posted;
  // The clipboard the focused window pastes from as a Command-V (the V key's press
  // with Command) reaches it: a window that answers at once. None: no window pastes.
  HeadlessPasteboard* pasteTarget = nullptr;

  // A modifier change from the user: to the live, enabled tap and to every monitor.
  void feed(std::uint32_t type, std::int64_t keycode, std::uint64_t flags);
  // The system disables the tap and says so through its callback.
  void disableTap(std::uint32_t reason);
  HeadlessEventTap* liveTap() const;
  std::size_t monitorCount() const { return monitors_.size(); }

 private:
  friend class HeadlessEventTap;
  const system::Clock& clock_;
  std::set<HeadlessEventTap*> taps_;
  std::map<MonitorToken, MonitorHandler> monitors_;
  MonitorToken nextToken_ = 1;
};

class HeadlessAlerts final : public AlertPresenter {
 public:
  int runModal(const Alert& alert) override;
  // Answers for the next alerts, first in first out; 0 (the first button) when none is queued.
  std::deque<int> answers;
  std::vector<Alert> shown;
};

class HeadlessWorkspace final : public Workspace {
 public:
  std::optional<std::string> frontmostApplicationIdentifier() const override { return frontmost; }
  void activateIgnoringOtherApps() override { ++activationCount; }
  bool openURL(const std::string& url) override;
  void terminate() override;
  bool reduceMotion() const override { return reduceMotionEnabled; }
  std::vector<Screen> screens() const override { return screenList; }
  std::optional<Screen> mainScreen() const override;
  Point mouseLocation() const override { return mouse; }

  std::optional<std::string> frontmost;
  int activationCount = 0;
  std::vector<std::string> openedURLs;
  bool terminateRequested = false;
  std::function<void()> onTerminate;
  bool reduceMotionEnabled = false;
  std::vector<Screen> screenList{Screen{Rect{{0, 0}, {1512, 982}}}};
  Point mouse{700, 500};
};

class HeadlessStatusBar final : public StatusBar {
 public:
  std::shared_ptr<StatusItem> addItem() override;
  bool hasSymbol(const std::string& name) const override { return !missingSymbols.contains(name); }

  std::vector<std::shared_ptr<StatusItem>> items;
  std::set<std::string> missingSymbols;
};

// Keeps the attached windows (those still alive) for tests to read.
class HeadlessWindowHost final : public WindowHost {
 public:
  HeadlessWindowHost();
  ~HeadlessWindowHost() override;
  void attach(Window& window) override;
  void detach(Window& window) override;
  std::vector<const Window*> windows() const;

 private:
  class Peer;
  std::map<Window*, std::unique_ptr<Peer>> peers_;
};

}  // namespace platform::app
