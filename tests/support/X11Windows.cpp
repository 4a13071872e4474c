#include "tests/support/X11Windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <stdexcept>
#include <thread>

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

// Calls `visit` with each shown top-level window, its title (empty for none), its frame
// and its id until it answers true.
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
      done = visit(title, WindowFrame{attributes.x, attributes.y, attributes.width, attributes.height}, children[i]);
    }
    if (children != nullptr) XFree(children);
  }
  XUngrabServer(display);
  XCloseDisplay(display);
}

// The shown top-level window of that title; 0 when there is none.
Window shownWindowTitled(const std::string& title) {
  Window window = 0;
  forEachShownWindow([&](const std::string& shown, const WindowFrame&, Window id) {
    if (shown == title) window = id;
    return window != 0;
  });
  return window;
}

}  // namespace

std::vector<std::string> shownWindowTitles() {
  std::vector<std::string> titles;
  forEachShownWindow([&](const std::string& title, const WindowFrame&, Window) {
    if (!title.empty()) titles.push_back(title);
    return false;
  });
  return titles;
}

std::size_t shownWindowCount() {
  std::size_t count = 0;
  forEachShownWindow([&](const std::string&, const WindowFrame&, Window) {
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
  forEachShownWindow([&](const std::string& shown, const WindowFrame& frame, Window) {
    if (shown == title) found = frame;
    return found.has_value();
  });
  return found;
}

bool hasKeyboardFocus(const std::string& title) {
  const Window window = shownWindowTitled(title);
  Display* display = XOpenDisplay(nullptr);
  if (window == 0 || display == nullptr) {
    if (display != nullptr) XCloseDisplay(display);
    return false;
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The focus may be on a window inside the top-level one: up to the root from it.
  const Window root = DefaultRootWindow(display);
  bool inside = false;
  while (!inside && focus != 0 && focus != root && focus != PointerRoot) {
    inside = focus == window;
    Window parent = 0, rootOfIt = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &rootOfIt, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  XCloseDisplay(display);
  return inside;
}

bool answersPing(const std::string& title, std::chrono::milliseconds within) {
  const Window window = shownWindowTitled(title);
  Display* display = XOpenDisplay(nullptr);
  if (window == 0 || display == nullptr) {
    if (display != nullptr) XCloseDisplay(display);
    return false;
  }
  // The answer is the message itself, sent to the root window to those who watch its structure.
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, StructureNotifyMask);
  static long pings = 0;
  const long number = ++pings;
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = window;
  ping.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  ping.xclient.format = 32;
  const Atom pingAtom = XInternAtom(display, "_NET_WM_PING", False);
  ping.xclient.data.l[0] = static_cast<long>(pingAtom);
  ping.xclient.data.l[1] = number;
  ping.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &ping);
  XFlush(display);
  bool answered = false;
  const auto giveUp = std::chrono::steady_clock::now() + within;
  while (!answered && std::chrono::steady_clock::now() < giveUp) {
    while (!answered && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      answered = event.type == ClientMessage && event.xclient.window == root &&
                 static_cast<Atom>(event.xclient.data.l[0]) == pingAtom && event.xclient.data.l[1] == number;
    }
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XCloseDisplay(display);
  return answered;
}

}  // namespace vesk::testing
