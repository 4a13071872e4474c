#pragma once
#include <string>
#include <vector>

namespace platform::app {

struct Alert {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Shows the alert modally; returns the index of the button chosen (0 for the first).
  virtual int runModal(const Alert& alert) = 0;
};

}  // namespace platform::app
