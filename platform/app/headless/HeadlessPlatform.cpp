/*
 * Keeps clipboard, keyboard, alerts, workspace, status bar and windows in memory and calls
 * listeners directly, within the call that causes the event. Taps and paste watches enter their
 * owner's set on construction and leave it on destruction, so the owner must outlive them. A
 * posted Command-V goes from postKeyEvent to pasteIntoFocusedWindow, and pasteBy reads the text
 * and reports to the watches. User input takes the other way: feed passes a modifier change to the
 * live tap and then to the monitors.
 */
#include "platform/app/headless/HeadlessPlatform.hpp"

#include <utility>

namespace platform::app {

void HeadlessPasteboard::clearContents() {
  if (heldByAnotherProgram) return;
  items_.clear();
  ++changeCount_;
}

bool HeadlessPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  if (heldByAnotherProgram) return false;
  // Appends, so replacing the contents takes clearContents first; the two calls raise the change
  // count by two, say from 0 to 2.
  items_.insert(items_.end(), items.begin(), items.end());
  ++changeCount_;
  return true;
}

class HeadlessPasteboard::Watch final : public PasteTargetWatch {
 public:
  // Takes windowFocused as it is now; a later change of the field does not alter what this watch
  // answers.
  Watch(HeadlessPasteboard& pasteboard, std::function<void(PasteTaker)> onTaken)
      : pasteboard_(pasteboard), onTaken_(std::move(onTaken)), keysWentToAWindow_(pasteboard.windowFocused) {
    pasteboard_.watches_.insert(this);
  }
  ~Watch() override { pasteboard_.watches_.erase(this); }
  bool keysWentToAWindow() const override { return keysWentToAWindow_; }
  // The callback of a watch that has not reported yet; it reports once.
  std::function<void(PasteTaker)> report() { return std::exchange(onTaken_, nullptr); }

 private:
  HeadlessPasteboard& pasteboard_;
  std::function<void(PasteTaker)> onTaken_;
  bool keysWentToAWindow_;
};

std::unique_ptr<PasteTargetWatch> HeadlessPasteboard::watchPasteTarget(std::function<void(PasteTaker)> onTaken) {
  return std::make_unique<Watch>(*this, std::move(onTaken));
}

std::optional<std::string> HeadlessPasteboard::pasteIntoFocusedWindow() { return pasteBy(PasteTaker::keyedWindow); }

std::optional<std::string> HeadlessPasteboard::pasteByHandIntoAnotherWindow() {
  return pasteBy(PasteTaker::focusedWindow);
}

std::optional<std::string> HeadlessPasteboard::pasteBy(PasteTaker taker) {
  // Read before the reports run, so a callback that changes the clipboard cannot change what this
  // paste got.
  auto text = string();
  // Taken out first: a callback may end any watch.
  std::vector<std::function<void(PasteTaker)>> reports;
  for (auto* watch : watches_) {
    // A watch that has reported before gives an empty function and is passed over.
    if (auto report = watch->report()) reports.push_back(std::move(report));
  }
  for (auto& report : reports) report(taker);
  return text;
}

HeadlessEventTap::HeadlessEventTap(HeadlessKeyboard& keyboard, KeyboardEvents::TapCallback callback)
    : keyboard_(keyboard), callback_(std::move(callback)) {
  keyboard_.taps_.insert(this);
}

HeadlessEventTap::~HeadlessEventTap() { keyboard_.taps_.erase(this); }

bool HeadlessEventTap::attachToMainLoop() {
  // Each call decides anew, so a refused attach also ends an earlier attachment.
  attached_ = valid_ && keyboard_.tapAttachAllowed;
  return attached_;
}

void HeadlessEventTap::invalidate() {
  // attached_ may stay true; liveTap asks for valid_ as well and so passes over this tap.
  valid_ = false;
  enabled_ = false;
}

bool HeadlessKeyboard::isAccessibilityTrusted(bool prompt) {
  if (prompt && !trusted) ++promptCount;
  return trusted;
}

std::unique_ptr<EventTap> HeadlessKeyboard::createFlagsChangedTap(TapCallback callback) {
  if (!trusted || !tapCreationAllowed) return nullptr;
  return std::make_unique<HeadlessEventTap>(*this, std::move(callback));
}

std::optional<KeyboardEvents::MonitorToken> HeadlessKeyboard::addGlobalFlagsChangedMonitor(MonitorHandler handler) {
  if (!monitorAllowed) return std::nullopt;
  auto token = nextToken_++;
  monitors_[token] = std::move(handler);
  return token;
}

void HeadlessKeyboard::removeMonitor(MonitorToken token) { monitors_.erase(token); }

bool HeadlessKeyboard::postKeyEvent(std::uint16_t keycode, bool keyDown, std::uint64_t flags) {
  // Recorded before any paste, so a watch's callback already finds this press in posted.
  posted.push_back({keycode, keyDown, flags, clock_.monotonicNow()});
  constexpr std::uint16_t keyV = 9;
  // Command is read from this event's flags, not from earlier key presses. Key 9 down with Command
  // pastes once; its release, or a V without Command, is only recorded.
  if (pasteTarget != nullptr && keycode == keyV && keyDown && (flags & keyevent::maskCommand) != 0) {
    pasteTarget->pasteIntoFocusedWindow();
  }
  return true;
}

// A disabled tap still counts as live. Among several live taps the set's pointer order decides,
// not the order of creation.
HeadlessEventTap* HeadlessKeyboard::liveTap() const {
  for (auto* tap : taps_) {
    if (tap->valid_ && tap->attached_) return tap;
  }
  return nullptr;
}

void HeadlessKeyboard::feed(std::uint32_t type, std::int64_t keycode, std::uint64_t flags) {
  if (auto* tap = liveTap(); tap != nullptr && tap->enabled_) tap->callback_(KeyEvent{type, keycode, flags});
  auto monitors = monitors_;  // a handler may remove its own monitor
  for (auto& [token, handler] : monitors) handler(keycode, flags);
}

void HeadlessKeyboard::disableTap(std::uint32_t reason) {
  auto* tap = liveTap();
  if (tap == nullptr) return;
  // Disabled before the callback hears of it, so that a callback which enables the tap again has
  // the last word.
  tap->enabled_ = false;
  tap->callback_(KeyEvent{reason, 0, 0});
}

int HeadlessAlerts::runModal(const Alert& alert) {
  shown.push_back(alert);
  if (answers.empty()) return 0;
  int answer = answers.front();
  // Each queued answer serves one alert.
  answers.pop_front();
  return answer;
}

bool HeadlessWorkspace::openURL(const std::string& url) {
  openedURLs.push_back(url);
  return true;
}

void HeadlessWorkspace::terminate() {
  // Set first, so onTerminate already sees the request.
  terminateRequested = true;
  if (onTerminate) onTerminate();
}

std::optional<Screen> HeadlessWorkspace::mainScreen() const {
  if (screenList.empty()) return std::nullopt;
  return screenList.front();
}

std::shared_ptr<StatusItem> HeadlessStatusBar::addItem() {
  items.push_back(std::make_shared<StatusItem>());
  return items.back();
}

class HeadlessWindowHost::Peer final : public WindowPeer {
 public:
  Peer(HeadlessWindowHost& host, Window& window) : host_(host), window_(window) {}
  void windowChanged(const Window&) override {}
  // Erasing the entry destroys this peer, so nothing may touch its members afterwards.
  void windowDestroyed() override { host_.peers_.erase(&window_); }

 private:
  HeadlessWindowHost& host_;
  Window& window_;
};

HeadlessWindowHost::HeadlessWindowHost() = default;

HeadlessWindowHost::~HeadlessWindowHost() {
  // Windows may outlive the host, and without this they would keep pointers to peers destroyed
  // with the map.
  for (auto& [window, peer] : peers_) window->setPeer(nullptr);
}

void HeadlessWindowHost::attach(Window& window) {
  auto peer = std::make_unique<Peer>(*this, window);
  // The window gets a bare pointer while the map owns the peer. On a second attach the window
  // already has the new peer when the assignment destroys the old one.
  window.setPeer(peer.get());
  peers_[&window] = std::move(peer);
}

void HeadlessWindowHost::detach(Window& window) {
  // Cleared before the erase, so the window never points to a destroyed peer.
  window.setPeer(nullptr);
  peers_.erase(&window);
}

std::vector<const Window*> HeadlessWindowHost::windows() const {
  std::vector<const Window*> attached;
  // The order is that of the map's pointers, not that of attaching.
  for (const auto& [window, peer] : peers_) attached.push_back(window);
  return attached;
}

}  // namespace platform::app
