/*
 * Maps between X11 keysyms and key codes with two tables that are not inverses of each other.
 * modifierForKeysym() turns a modifier's keysym into a code and mask; keysymForPostedKeycode()
 * picks the keysym to send for a code. A value outside the tables gives nothing.
 */
#include "platform/app/desktop/X11KeyTable.hpp"

#include <X11/keysym.h>

#include "platform/app/KeyboardEvents.hpp"

namespace platform::app::desktop {
namespace {
constexpr std::uint64_t maskShift = 0x20000;
}

std::optional<ModifierKey> modifierForKeysym(unsigned long keysym) {
  switch (keysym) {
    case XK_Super_R:
      return ModifierKey{54, keyevent::maskCommand};
    case XK_Super_L:
      return ModifierKey{55, keyevent::maskCommand};
    case XK_Shift_L:
      return ModifierKey{56, maskShift};
    case XK_Alt_L:
      return ModifierKey{58, keyevent::maskAlternate};
    case XK_Control_L:
      return ModifierKey{59, keyevent::maskControl};
    case XK_Shift_R:
      return ModifierKey{60, maskShift};
    case XK_Alt_R:
    case XK_ISO_Level3_Shift:  // AltGr: the right Alt key of many layouts
      return ModifierKey{61, keyevent::maskAlternate};
    case XK_Control_R:
      return ModifierKey{62, keyevent::maskControl};
    default:
      return std::nullopt;
  }
}

std::optional<unsigned long> keysymForPostedKeycode(std::uint16_t keycode) {
  switch (keycode) {
    case 9:
      return XK_v;
    // The codes that stand for Super above become Control here: XK_Super_L reads as 55, but
    // posting 55 and then 9 gives XK_Control_L and XK_v.
    case 54:
    case 62:
      return XK_Control_R;
    case 55:
    case 59:
      return XK_Control_L;
    case 56:
      return XK_Shift_L;
    case 58:
      return XK_Alt_L;
    case 60:
      return XK_Shift_R;
    case 61:
      return XK_Alt_R;
    default:
      return std::nullopt;
  }
}

}  // namespace platform::app::desktop
