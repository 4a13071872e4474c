#include "platform/app/Window.hpp"

namespace platform::app {

void Window::center(const Screen& screen) {
  frame.origin.x = screen.frame.midX() - frame.size.width / 2;
  double free = screen.frame.size.height - frame.size.height;
  frame.origin.y = screen.frame.minY() + free * 2 / 3;
}

void Window::orderFront() {
  visible = true;
  ++orderFrontCount;
}

void Window::makeKeyAndOrderFront() {
  orderFront();
  isKey = !isPanel || !(styleMask & nonactivatingPanel);
}

void Window::orderOut() {
  visible = false;
  isKey = false;
}

}  // namespace platform::app
