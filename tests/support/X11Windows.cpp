#include "tests/support/X11Windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk::testing {

std::vector<std::string> shownWindowTitles() {
  std::vector<std::string> titles;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return titles;
  // Other clients create and destroy windows while the walk runs; a window that went
  // between the tree query and the next request would be a BadWindow error, which ends
  // the process. Holding the server makes the walk one consistent snapshot.
  XGrabServer(display);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      XTextProperty name;
      if (XGetWMName(display, children[i], &name) == 0 || name.value == nullptr) continue;
      titles.emplace_back(reinterpret_cast<const char*>(name.value), name.nitems);
      XFree(name.value);
    }
    if (children != nullptr) XFree(children);
  }
  XUngrabServer(display);
  XCloseDisplay(display);
  return titles;
}

}  // namespace vesk::testing
