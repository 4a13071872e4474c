#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "platform/app/KeyboardEvents.hpp"

namespace platform::app::desktop {

class X11KeyTap;

// The keyboard of an X11 session. Modifier keys are watched globally through
// XInput2 raw key events on a connection of its own (any client may see them, so
// the process counts as trusted while the display is open); each press or release
// of a modifier becomes a flags-changed event with the tap's key code and the flags
// of every modifier then held. Synthetic key events go through XTest. X11 has no
// secure input, so it is never on. Main thread.
class X11Keyboard final : public KeyboardEvents {
 public:
  // Watches a descriptor on the main loop and calls `onReadable` there whenever it
  // has data; false when it cannot.
  using DescriptorWatch = std::function<bool(int descriptor, std::function<void()> onReadable)>;

  // Opens the display DISPLAY names; without one, taps and monitors are refused
  // and nothing is posted. `watch` is called once, when the first tap attaches or
  // the first monitor is added.
  explicit X11Keyboard(DescriptorWatch watch);
  ~X11Keyboard() override;
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  bool isOpen() const { return display_ != nullptr; }
  // Reads every event that has arrived and hands modifier changes on.
  void dispatchPendingEvents();

  bool hasDesktopSession() const override { return true; }
  bool isAccessibilityTrusted(bool prompt) override;
  std::unique_ptr<EventTap> createFlagsChangedTap(TapCallback callback) override;
  std::optional<MonitorToken> addGlobalFlagsChangedMonitor(MonitorHandler handler) override;
  void removeMonitor(MonitorToken token) override;
  bool postKeyEvent(std::uint16_t keycode, bool keyDown, std::uint64_t flags) override;
  bool isSecureEventInputEnabled() const override { return false; }

 private:
  friend class X11KeyTap;
  bool startWatching();
  void updateSelection();
  void readKeymap();
  void readHeldKeys();
  void handleRawKey(int keycode, bool down);

  void* display_ = nullptr;      // Display*, owned: raw events only
  void* postDisplay_ = nullptr;  // Display*, owned: XTest; null without the extension
  int xinputOpcode_ = -1;
  DescriptorWatch watch_;
  bool watching_ = false;
  bool selected_ = false;
  std::set<X11KeyTap*> taps_;
  std::map<MonitorToken, MonitorHandler> monitors_;
  MonitorToken nextToken_ = 1;
  // X key codes of the modifiers the table knows, and those held now.
  std::map<int, std::pair<std::int64_t, std::uint64_t>> modifiers_;
  std::set<int> held_;
};

}  // namespace platform::app::desktop
