#pragma once
#include <string>

namespace platform::system {

// A fresh random (version 4) UUID in its canonical upper-case text form:
// 8-4-4-4-12 hexadecimal digits with hyphens.
std::string makeUuidString();

}  // namespace platform::system
