#pragma once
#include <initializer_list>
#include <string>

namespace vesk::testing {

// The user's hands on the test's X display (DISPLAY): keys pressed and released
// through XTest, by keysym name ("Super_R", "a"), and clicks of the pointer.
class XTestKeyboard {
 public:
  XTestKeyboard();
  ~XTestKeyboard();
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  bool isOpen() const { return display_ != nullptr; }
  // Sends the key event and waits until the server has it.
  void key(const std::string& keysymName, bool down);
  // Presses the keys in order and lets them go in the reverse order: {"Control_L", "v"}.
  void type(std::initializer_list<std::string> chord);
  // Moves the pointer to the point of the screen and clicks a button there: the first
  // by default; 4 and 5 turn the wheel a notch up and down.
  void click(int x, int y, unsigned button = 1);

 private:
  void* display_ = nullptr;  // Display*, owned
};

}  // namespace vesk::testing
