/*
 * The owner's calls write the record's fields before telling the peer, so the backend sees the
 * finished state; userClosed brings news from the backend and sends none back.
 */
#include "platform/app/Window.hpp"

namespace platform::app {

Window::~Window() {
  if (peer_ != nullptr) peer_->windowDestroyed();
}

void Window::center(const Screen& screen) {
  frame.origin.x = screen.frame.midX() - frame.size.width / 2;
  double free = screen.frame.size.height - frame.size.height;
  // With y up, two thirds of the free height goes below: 300 high on a 900-high screen starts at
  // 400, leaving 200 above.
  frame.origin.y = screen.frame.minY() + free * 2 / 3;
  changed();
}

void Window::orderFront() {
  visible = true;
  ++orderFrontCount;
  changed();
}

void Window::makeKeyAndOrderFront() {
  isKey = !isPanel || !(styleMask & nonactivatingPanel);
  orderFront();
}

void Window::orderOut() {
  visible = false;
  isKey = false;
  changed();
}

void Window::setFrame(const Rect& newFrame) {
  frame = newFrame;
  changed();
}

void Window::setAlpha(double newAlpha, double fade) {
  alpha = newAlpha;
  fadeSeconds = fade;
  changed();
}

void Window::changed() {
  if (peer_ != nullptr) peer_->windowChanged(*this);
}

void Window::userClosed() {
  if (onWillClose) onWillClose();
  visible = false;
  isKey = false;
}

}  // namespace platform::app
