#pragma once
#include <cstdint>
#include <optional>

namespace platform::app::desktop {

// The modifier keys of an X11 keyboard in the key codes and flag bits the key tap
// speaks: right Super, right Alt (or AltGr) and right Control stand for right
// Command (54), right Option (61) and right Control (62); the left keys and Shift
// have their usual codes. Keys are matched by keysym, so the table follows the
// user's layout.
struct ModifierKey {
  std::int64_t keycode;
  std::uint64_t flag;
};
std::optional<ModifierKey> modifierForKeysym(unsigned long keysym);

// What a synthetic key event of the tap's key codes presses on X11. Command
// shortcuts are Control shortcuts on a Linux desktop, so both Command keys press
// Control; the letter V (9) presses v. Nothing for codes the product never posts.
std::optional<unsigned long> keysymForPostedKeycode(std::uint16_t keycode);

}  // namespace platform::app::desktop
