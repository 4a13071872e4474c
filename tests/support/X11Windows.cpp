#include "tests/support/X11Windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <stdexcept>

namespace vesk::testing {

SelectionOwners::SelectionOwners(const char* selection) : display_(XOpenDisplay(nullptr)) {
  int errorBase = 0;
  if (display_ == nullptr || !XFixesQueryExtension(display_, &eventBase_, &errorBase)) {
    throw std::runtime_error("SelectionOwners: no X display with XFixes");
  }
  XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), XInternAtom(display_, selection, False),
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(display_, False);
}

SelectionOwners::~SelectionOwners() { XCloseDisplay(display_); }

const std::vector<unsigned long>& SelectionOwners::seen() {
  // The server sends the reports of changes it made before the sync ahead of its reply.
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == eventBase_ + XFixesSelectionNotify) {
      seen_.push_back(reinterpret_cast<const XFixesSelectionNotifyEvent&>(event).owner);
    }
  }
  return seen_;
}

namespace {

// Calls `visit` with each shown top-level window, its title (empty for none) and its
// frame until it answers true.
template <typename Visit>
void forEachShownWindow(Visit visit) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  // Other clients create and destroy windows while the walk runs; a window that went
  // between the tree query and the next request would be a BadWindow error, which ends
  // the process. Holding the server makes the walk one consistent snapshot.
  XGrabServer(display);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    bool done = false;
    for (unsigned int i = 0; i < count && !done; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      XTextProperty name;
      std::string title;
      if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr) {
        title.assign(reinterpret_cast<const char*>(name.value), name.nitems);
        XFree(name.value);
      }
      done = visit(title, WindowFrame{attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children != nullptr) XFree(children);
  }
  XUngrabServer(display);
  XCloseDisplay(display);
}

}  // namespace

std::vector<std::string> shownWindowTitles() {
  std::vector<std::string> titles;
  forEachShownWindow([&](const std::string& title, const WindowFrame&) {
    if (!title.empty()) titles.push_back(title);
    return false;
  });
  return titles;
}

std::size_t shownWindowCount() {
  std::size_t count = 0;
  forEachShownWindow([&](const std::string&, const WindowFrame&) {
    ++count;
    return false;
  });
  return count;
}

bool keyboardGrabbed() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const int result =
      XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  XCloseDisplay(display);
  return result == AlreadyGrabbed;
}

std::optional<WindowFrame> shownWindowFrame(const std::string& title) {
  std::optional<WindowFrame> found;
  forEachShownWindow([&](const std::string& shown, const WindowFrame& frame) {
    if (shown == title) found = frame;
    return found.has_value();
  });
  return found;
}

}  // namespace vesk::testing
