/*
 * Answers single questions about an X session. canOpenX11Display and selectionOwned each open a
 * connection and close it before they return, while activeWindowClass uses the caller's display
 * and leaves it open. It starts from activeWindow, falls back to the input focus, and lets classOf
 * climb towards the root until a class turns up.
 */
#include "platform/app/desktop/X11Session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::app::desktop {
namespace {

::Window activeWindow(Display* display) {
  // Does not create the atom: None means that no client has used the name, so no property can
  // exist.
  Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  if (property == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  ::Window active = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr && count == 1 && format == 32) {
    // Xlib returns items of format 32 as longs, the size of a Window, whatever their width on the
    // wire.
    active = *reinterpret_cast<::Window*>(data);
  }
  if (data != nullptr) XFree(data);
  return active;
}

std::optional<std::string> classOf(Display* display, ::Window window) {
  ::Window root = DefaultRootWindow(display);
  while (window != 0 && window != root) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) != 0) {
      std::optional<std::string> name;
      // An empty class counts as none, so the search goes on with the parent.
      if (hint.res_class != nullptr && *hint.res_class != '\0') name = hint.res_class;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      if (name) return name;
    }
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int childCount = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &childCount) == 0) return std::nullopt;
    // Only the parent is wanted, but Xlib allocates the child list as well.
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return std::nullopt;
}

}  // namespace

bool canOpenX11Display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

bool selectionOwned(const char* selection) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, selection, False)) != None;
  XCloseDisplay(display);
  return owned;
}

std::optional<std::string> activeWindowClass(void* opaqueDisplay) {
  auto* display = static_cast<Display*>(opaqueDisplay);
  ::Window window = activeWindow(display);
  if (window == 0) {
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    // PointerRoot is a marker for a focus that follows the pointer, not a window to ask for a
    // class.
    if (window == PointerRoot) window = 0;
  }
  return window != 0 ? classOf(display, window) : std::nullopt;
}

}  // namespace platform::app::desktop
