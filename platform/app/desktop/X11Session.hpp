#pragma once
#include <optional>
#include <string>

namespace platform::app::desktop {

// Whether the X display DISPLAY names accepts a connection.
bool canOpenX11Display();

// Whether a client owns the named selection on the X display DISPLAY names: a
// clipboard manager holds "CLIPBOARD_MANAGER" while it runs, and "CLIPBOARD" has an
// owner while anything is on the clipboard.
bool selectionOwned(const char* selection);

// The class (WM_CLASS) of the window in front on an X display (a Display*): the
// window the window manager names active (_NET_ACTIVE_WINDOW), or the one holding
// the keyboard focus where no window manager names one; the nearest ancestor with
// a class answers for a window without one.
std::optional<std::string> activeWindowClass(void* display);

}  // namespace platform::app::desktop
