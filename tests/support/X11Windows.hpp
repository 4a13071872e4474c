#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace vesk::testing {

// The owners a selection of the test's X display (DISPLAY) goes through from
// construction on, as the X server reports each change (XFixes): a moment without
// owner shows up as 0 between two owners, however short it was.
class SelectionOwners {
 public:
  explicit SelectionOwners(const char* selection);
  ~SelectionOwners();
  SelectionOwners(const SelectionOwners&) = delete;
  SelectionOwners& operator=(const SelectionOwners&) = delete;

  // The owner windows so far, in order, including every change the server made before the call.
  const std::vector<unsigned long>& seen();

 private:
  _XDisplay* display_;
  int eventBase_ = 0;
  std::vector<unsigned long> seen_;
};

// The titles (WM_NAME) of the top-level windows shown on the test's X display
// (DISPLAY), whichever program shows them; the display has no window manager.
std::vector<std::string> shownWindowTitles();

// Where a shown top-level window lies on the screen, in pixels from the top left.
struct WindowFrame {
  int x = 0, y = 0, width = 0, height = 0;
};
// The frame of the first shown top-level window with that title, if one is shown.
std::optional<WindowFrame> shownWindowFrame(const std::string& title);
// How many top-level windows are shown, with a title or without (a menu's popup).
std::size_t shownWindowCount();
// Whether a client holds the keyboard grabbed (an open menu does): keys go to it alone then.
bool keyboardGrabbed();
// Whether the keyboard's input focus is on the shown top-level window with that title (or
// a window inside it): where keys typed go.
bool hasKeyboardFocus(const std::string& title);
// Whether the program showing the top-level window with that title answers a ping of it
// (_NET_WM_PING, which its event loop answers) within `within`: whether it is not hung.
bool answersPing(const std::string& title, std::chrono::milliseconds within);

}  // namespace vesk::testing
