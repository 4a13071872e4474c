#pragma once
#include <string>
#include <vector>

namespace vesk::testing {

// The titles (WM_NAME) of the top-level windows shown on the test's X display
// (DISPLAY), whichever program shows them; the display has no window manager.
std::vector<std::string> shownWindowTitles();

}  // namespace vesk::testing
