/*
 * Reads the environment afresh on each call and contacts no display server; an empty variable
 * counts as unset.
 */
#include "platform/app/Desktop.hpp"

#include <cstdlib>

namespace platform::app {

bool hasDesktop() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace platform::app
