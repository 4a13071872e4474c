/*
 * Turns raw XInput2 key events into flags-changed events for taps and monitors, and presses
 * synthetic keys through XTest. Attaching a tap or adding a monitor starts the descriptor watch
 * and lets updateSelection ask the server for raw events as long as somebody listens. A readable
 * descriptor then leads to dispatchPendingEvents, which hands presses and releases to
 * handleRawKey; that updates held_ and calls the listeners. modifiers_ maps X key codes to the
 * tap's codes and flags, and held_ holds only keys found in it. Taps refer back to the keyboard
 * and unregister on destruction, so the keyboard must outlive them.
 */
#include "platform/app/desktop/X11Keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "platform/app/desktop/X11KeyTable.hpp"

namespace platform::app::desktop {
namespace {

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace

// A tap on the keyboard's stream of modifier changes. It sees events only while
// attached, enabled and valid; X11 never disables it behind our back.
class X11KeyTap final : public EventTap {
 public:
  X11KeyTap(X11Keyboard& keyboard, KeyboardEvents::TapCallback callback)
      : keyboard_(keyboard), callback_(std::move(callback)) {
    keyboard_.taps_.insert(this);
  }
  ~X11KeyTap() override {
    // Leaves the set first, so that updateSelection no longer counts this tap and can drop the
    // selection if it was the last listener.
    keyboard_.taps_.erase(this);
    keyboard_.updateSelection();
  }

  bool attachToMainLoop() override {
    if (!valid_ || !keyboard_.startWatching()) return false;
    attached_ = true;
    keyboard_.updateSelection();
    return true;
  }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const override { return enabled_; }
  // Final: nothing sets valid_ again, so a later attach is refused and enabling the tap brings no
  // events.
  void invalidate() override {
    valid_ = false;
    enabled_ = false;
    attached_ = false;
    keyboard_.updateSelection();
  }

  // Leaves enabled_ out on purpose of the selection: a disabled tap keeps raw events coming, so
  // held_ is still right when it is enabled again.
  bool live() const { return valid_ && attached_; }
  void deliver(const KeyEvent& event) {
    if (live() && enabled_) callback_(event);
  }

 private:
  X11Keyboard& keyboard_;
  KeyboardEvents::TapCallback callback_;
  bool enabled_ = true;
  bool attached_ = false;
  bool valid_ = true;
};

X11Keyboard::X11Keyboard(DescriptorWatch watch) : watch_(std::move(watch)) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  display_ = display;
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 0;
  if (XQueryExtension(display, "XInputExtension", &xinputOpcode_, &event, &error) == False ||
      XIQueryVersion(display, &major, &minor) != Success) {
    // -1 marks XInput2 as unusable; taps and monitors are then refused, while posting through
    // XTest can still work.
    xinputOpcode_ = -1;
  }
  readKeymap();
  // Posting has a connection of its own: its round trips would otherwise read raw
  // events into Xlib's queue, where the descriptor watch never sees them.
  Display* poster = XOpenDisplay(nullptr);
  int xtestEvent = 0;
  int xtestError = 0;
  int xtestMajor = 0;
  int xtestMinor = 0;
  if (poster != nullptr && XTestQueryExtension(poster, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor) == True) {
    postDisplay_ = poster;
  } else if (poster != nullptr) {
    XCloseDisplay(poster);
  }
}

X11Keyboard::~X11Keyboard() {
  if (postDisplay_ != nullptr) XCloseDisplay(asDisplay(postDisplay_));
  if (display_ != nullptr) XCloseDisplay(asDisplay(display_));
}

bool X11Keyboard::isAccessibilityTrusted(bool) { return display_ != nullptr; }

std::unique_ptr<EventTap> X11Keyboard::createFlagsChangedTap(TapCallback callback) {
  if (display_ == nullptr || xinputOpcode_ < 0) return nullptr;
  return std::make_unique<X11KeyTap>(*this, std::move(callback));
}

std::optional<KeyboardEvents::MonitorToken> X11Keyboard::addGlobalFlagsChangedMonitor(MonitorHandler handler) {
  // startWatching comes last, so the descriptor is not watched when no raw events could arrive.
  if (display_ == nullptr || xinputOpcode_ < 0 || !startWatching()) return std::nullopt;
  auto token = nextToken_++;
  monitors_[token] = std::move(handler);
  updateSelection();
  return token;
}

void X11Keyboard::removeMonitor(MonitorToken token) {
  monitors_.erase(token);
  updateSelection();
}

bool X11Keyboard::startWatching() {
  if (watching_) return true;
  if (display_ == nullptr || !watch_) return false;
  // A refused watch leaves watching_ false, so the next tap or monitor tries again.
  watching_ = watch_(ConnectionNumber(asDisplay(display_)), [this] { dispatchPendingEvents(); });
  return watching_;
}

// Compares what the listeners need with what is selected and sends a request only on a change. A
// second monitor therefore does not read the held keys anew.
void X11Keyboard::updateSelection() {
  if (display_ == nullptr || xinputOpcode_ < 0) return;
  bool wanted = !monitors_.empty();
  for (auto* tap : taps_) wanted = wanted || tap->live();
  if (wanted == selected_) return;
  Display* display = asDisplay(display_);
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  if (wanted) {
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    // Whatever is held already counts from the start.
    readKeymap();
    readHeldKeys();
  }
  // With nobody listening the mask stays all zero, which ends the selection. Raw events are
  // selected on the root window, whichever window has the focus.
  XIEventMask events{XIAllMasterDevices, sizeof(mask), mask};
  XISelectEvents(display, DefaultRootWindow(display), &events, 1);
  XFlush(display);
  selected_ = wanted;
}

void X11Keyboard::readKeymap() {
  Display* display = asDisplay(display_);
  modifiers_.clear();
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
    // Group 0, level 0 is the keysym the key gives in the first layout without Shift.
    auto modifier = modifierForKeysym(XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0));
    if (modifier) modifiers_[keycode] = {modifier->keycode, modifier->flag};
  }
  // handleRawKey looks up every held key in modifiers_, so a key that is no longer a modifier must
  // leave held_ too.
  std::erase_if(held_, [&](int keycode) { return !modifiers_.contains(keycode); });
}

void X11Keyboard::readHeldKeys() {
  char keys[32] = {};
  XQueryKeymap(asDisplay(display_), keys);
  held_.clear();
  for (const auto& [keycode, modifier] : modifiers_) {
    // The server sends one bit per key code: code 37 is bit 5 of byte 4.
    if ((keys[keycode / 8] & (1 << (keycode % 8))) != 0) held_.insert(keycode);
  }
}

void X11Keyboard::dispatchPendingEvents() {
  if (display_ == nullptr) return;
  Display* display = asDisplay(display_);
  // Runs until nothing is pending, because events already in Xlib's queue do not make the
  // descriptor readable again.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) {
      // The server also says this when another keyboard device becomes the active
      // one (XTest's among them); the keys held stay what the raw events said.
      XRefreshKeyboardMapping(&event.xmapping);
      readKeymap();
      continue;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xinputOpcode_) continue;
    if (!XGetEventData(display, &event.xcookie)) continue;
    auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
    bool press = event.xcookie.evtype == XI_RawKeyPress;
    bool release = event.xcookie.evtype == XI_RawKeyRelease;
    // Auto-repeat says nothing new about which modifiers are held.
    if ((press || release) && (raw->flags & XIKeyRepeat) == 0) handleRawKey(raw->detail, press);
    // raw points into this data, so it is freed only after handleRawKey is done with it.
    XFreeEventData(display, &event.xcookie);
  }
}

// Updates held_ first and then gathers the flags, so a press includes its own flag. With Control
// held, pressing Shift reports both flags; releasing Control then reports Control's key code with
// the Shift flag alone. A press of a held key or a release of one not held reports nothing.
void X11Keyboard::handleRawKey(int keycode, bool down) {
  auto modifier = modifiers_.find(keycode);
  if (modifier == modifiers_.end()) return;
  if (down) {
    if (!held_.insert(keycode).second) return;
  } else if (held_.erase(keycode) == 0) {
    return;
  }
  std::uint64_t flags = 0;
  for (int heldKey : held_) flags |= modifiers_[heldKey].second;
  KeyEvent event{keyevent::flagsChanged, modifier->second.first, flags};
  // A handler may remove its own tap or monitor.
  auto taps = taps_;
  for (auto* tap : taps) {
    // The copy may name a tap that an earlier callback destroyed, so membership is checked before
    // the pointer is used.
    if (taps_.contains(tap)) tap->deliver(event);
  }
  auto monitors = monitors_;
  // The copied handlers stay alive while they run, even if they remove themselves; a monitor
  // removed during this loop still gets this event.
  for (auto& [token, handler] : monitors) handler(event.keycode, event.flags);
}

// The flags are ignored, so a shortcut needs its Command key posted before the letter and released
// after it. True means the request was sent, not that a window took the key.
bool X11Keyboard::postKeyEvent(std::uint16_t keycode, bool keyDown, std::uint64_t) {
  if (postDisplay_ == nullptr) return false;
  auto keysym = keysymForPostedKeycode(keycode);
  if (!keysym) return false;
  Display* display = asDisplay(postDisplay_);
  KeyCode code = XKeysymToKeycode(display, *keysym);
  // Zero means that no key of the current layout gives this keysym.
  if (code == 0) return false;
  // The modifier state comes from the keys pressed, so the flags need no separate setting.
  bool sent = XTestFakeKeyEvent(display, code, keyDown ? True : False, CurrentTime) != 0;
  XFlush(display);
  return sent;
}

}  // namespace platform::app::desktop
