#pragma once

namespace platform::app {

// True when the session has a display server to draw on (X11 or Wayland); the
// application runs headless otherwise.
bool hasDesktop();

}  // namespace platform::app
