#pragma once

namespace platform::app {

struct Window;

// Puts window records on the desktop. After attach the backend shows what the
// record says and follows each of its calls until the record is destroyed or
// detached. The headless host keeps the records for tests to read.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void attach(Window& window) = 0;
  virtual void detach(Window& window) = 0;
};

}  // namespace platform::app
