/*
 * Injects key and pointer events into the X server through XTest, over one connection held for the
 * object's lifetime. If that connection could not be opened, key and click do nothing.
 */
#include "tests/support/XTestKeyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <iterator>

namespace vesk::testing {

XTestKeyboard::XTestKeyboard() : display_(XOpenDisplay(nullptr)) {}

XTestKeyboard::~XTestKeyboard() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void XTestKeyboard::key(const std::string& keysymName, bool down) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  // A key code stands for a physical key, so on a usual layout "A" presses the same key as "a"; a
  // capital needs "Shift_L" held in the chord.
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName.c_str()));
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
}

void XTestKeyboard::type(std::initializer_list<std::string> chord) {
  for (const auto& keysymName : chord) key(keysymName, true);
  for (auto keysymName = std::rbegin(chord); keysymName != std::rend(chord); ++keysymName) key(*keysymName, false);
}

void XTestKeyboard::click(int x, int y, unsigned button) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  // Screen -1 means the one the pointer is already on.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

}  // namespace vesk::testing
