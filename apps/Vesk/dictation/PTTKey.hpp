#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace vesk {

// The push-to-talk key: a right-hand modifier held down. The flag masks do not
// tell left from right; only the key code does. The codes are the desktop
// platform's (54 right Command, 61 right Option, 62 right Control), which the X11
// key tap maps to right Super, right Alt (or AltGr) and right Control: the symbols
// name the keys of this desktop.
struct PTTKey {
  std::int64_t keycode = 54;
  std::uint64_t cgFlag = 0x100000;
  std::uint64_t nsFlag = 0x100000;
  std::string symbol = "right Super";

  bool operator==(const PTTKey&) const = default;

  static const std::array<PTTKey, 3>& all();
  static const PTTKey& rightCommand() { return all()[0]; }
  // The key with that code; any other code gives right Command.
  static const PTTKey& forKeycode(std::int64_t keycode);
};

inline const std::array<PTTKey, 3>& PTTKey::all() {
  static const std::array<PTTKey, 3> keys{{
      {54, 0x100000, 0x100000, "right Super"},
      {61, 0x80000, 0x80000, "right Alt"},
      {62, 0x40000, 0x40000, "right Ctrl"},
  }};
  return keys;
}

inline const PTTKey& PTTKey::forKeycode(std::int64_t keycode) {
  for (const auto& key : all()) {
    if (key.keycode == keycode) return key;
  }
  return rightCommand();
}

}  // namespace vesk
