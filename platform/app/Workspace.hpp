#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/app/Geometry.hpp"

namespace platform::app {

// The desktop around the application: other applications, screens, the pointer
// and the settings the application follows.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // The identifier of the application in front, if any has one.
  virtual std::optional<std::string> frontmostApplicationIdentifier() const = 0;
  virtual void activateIgnoringOtherApps() = 0;
  // Opens an address with the desktop's handler; false when nothing took it.
  virtual bool openURL(const std::string& url) = 0;
  // Asks the application to quit: the main loop ends after the termination hooks.
  virtual void terminate() = 0;
  virtual bool reduceMotion() const = 0;
  virtual std::vector<Screen> screens() const = 0;
  virtual std::optional<Screen> mainScreen() const = 0;
  virtual Point mouseLocation() const = 0;
};

}  // namespace platform::app
