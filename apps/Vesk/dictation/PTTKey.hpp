#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace vesk {

// The push-to-talk key: a right-hand modifier held down. The flag masks do not
// tell left from right; only the key code does.
struct PTTKey {
  std::int64_t keycode = 54;
  std::uint64_t cgFlag = 0x100000;
  std::uint64_t nsFlag = 0x100000;
  std::string symbol = "right ⌘";

  bool operator==(const PTTKey&) const = default;

  static const std::array<PTTKey, 3>& all();
  static const PTTKey& rightCommand() { return all()[0]; }
  // The key with that code; any other code gives right Command.
  static const PTTKey& forKeycode(std::int64_t keycode);
};

inline const std::array<PTTKey, 3>& PTTKey::all() {
  static const std::array<PTTKey, 3> keys{{
      {54, 0x100000, 0x100000, "right ⌘"},
      {61, 0x80000, 0x80000, "right ⌥"},
      {62, 0x40000, 0x40000, "right ⌃"},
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
