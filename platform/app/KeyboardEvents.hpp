#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::app {

// Event types and flag bits as the key tap delivers them.
namespace keyevent {
constexpr std::uint32_t flagsChanged = 12;
constexpr std::uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
constexpr std::uint32_t tapDisabledByUserInput = 0xFFFFFFFF;
constexpr std::uint64_t flagsChangedMask = 1ull << 12;
constexpr std::uint64_t maskControl = 0x40000;
constexpr std::uint64_t maskAlternate = 0x80000;
constexpr std::uint64_t maskCommand = 0x100000;
}  // namespace keyevent

struct KeyEvent {
  std::uint32_t type = 0;
  std::int64_t keycode = 0;
  std::uint64_t flags = 0;
};

// A session-wide listen-only tap on modifier changes. The system may disable it
// (a callback too slow, or the user's request) and then delivers a tap-disabled
// event through the callback.
class EventTap {
 public:
  virtual ~EventTap() = default;
  // Connects the tap to the main loop; false when the platform refuses.
  virtual bool attachToMainLoop() = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  // Removes the tap for good.
  virtual void invalidate() = 0;
};

// Keyboard access that needs the Accessibility permission: the tap, the fallback
// global monitor, synthetic key events and the secure-input check.
class KeyboardEvents {
 public:
  using TapCallback = std::function<void(const KeyEvent&)>;
  // A monitor's handler gets the key code and the modifier flags of the event.
  using MonitorHandler = std::function<void(std::int64_t keycode, std::uint64_t modifierFlags)>;
  using MonitorToken = std::uint64_t;

  virtual ~KeyboardEvents() = default;
  // False in a session without a desktop, whose keyboard is none of this machine's:
  // no tap or monitor can be made there, now or later, so none is tried.
  virtual bool hasDesktopSession() const = 0;
  // Whether the process is trusted for Accessibility; `prompt` asks the system to show its prompt.
  virtual bool isAccessibilityTrusted(bool prompt) = 0;
  // A tap on flags-changed events calling back on the main thread; null when refused.
  virtual std::unique_ptr<EventTap> createFlagsChangedTap(TapCallback callback) = 0;
  virtual std::optional<MonitorToken> addGlobalFlagsChangedMonitor(MonitorHandler handler) = 0;
  virtual void removeMonitor(MonitorToken token) = 0;
  // Posts one synthetic key event to the system.
  virtual bool postKeyEvent(std::uint16_t keycode, bool keyDown, std::uint64_t flags) = 0;
  // True while a password field (or another program) holds secure input.
  virtual bool isSecureEventInputEnabled() const = 0;
};

}  // namespace platform::app
