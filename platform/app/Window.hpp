#pragma once
#include <cstdint>
#include <string>

#include "platform/app/Geometry.hpp"

namespace platform::app {

// A window or panel as a record of what a backend shows. Views hold no logic:
// what a window displays comes from the view model its owner keeps.
struct Window {
  enum Style : std::uint32_t {
    titled = 1 << 0,
    closable = 1 << 1,
    miniaturizable = 1 << 2,
    resizable = 1 << 3,
    nonactivatingPanel = 1 << 7,
  };

  std::string title;
  Rect frame;
  std::uint32_t styleMask = 0;
  Size minSize;
  std::string frameAutosaveName;
  bool isPanel = false;
  bool floatingPanel = false;
  int level = 0;
  bool ignoresMouseEvents = false;
  bool opaque = true;
  bool hasShadow = true;
  bool hidesOnDeactivate = false;
  bool releasedWhenClosed = true;
  std::uint32_t collectionBehavior = 0;
  int animationBehavior = 0;
  double alpha = 1.0;
  bool visible = false;
  bool isKey = false;
  // Times the window was put in front; tests read it to see a show happen.
  int orderFrontCount = 0;

  // Centres the frame on a screen, a little above the middle as desktops place new windows.
  void center(const Screen& screen);
  void orderFront();
  void makeKeyAndOrderFront();
  void orderOut();
};

}  // namespace platform::app
