#include "tests/support/XTestKeyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vesk::testing {

XTestKeyboard::XTestKeyboard() : display_(XOpenDisplay(nullptr)) {}

XTestKeyboard::~XTestKeyboard() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void XTestKeyboard::key(const std::string& keysymName, bool down) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName.c_str()));
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
}

void XTestKeyboard::click(int x, int y) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

}  // namespace vesk::testing
