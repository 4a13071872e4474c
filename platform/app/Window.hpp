#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/app/Geometry.hpp"

namespace platform::app {

struct Window;

// What a backend keeps for a window it shows (see WindowHost): told after every
// change the owner makes through the window's own calls.
class WindowPeer {
 public:
  virtual ~WindowPeer() = default;
  virtual void windowChanged(const Window& window) = 0;
  // The record is going away: the backend lets go of it and closes what it showed.
  virtual void windowDestroyed() = 0;
};

// A window or panel as a record of what a backend shows. Views hold no logic:
// what a window displays comes from the view model its owner keeps, named by
// `contentName` and handed over in `viewModel`.
//
// The owner changes the record through its calls (orderFront, setFrame, …, or
// changed() after writing fields); a backend that shows the window follows each
// call and writes back what the user does: a move or resize into `frame`, a close
// into `visible` (after `onWillClose`).
struct Window {
  enum Style : std::uint32_t {
    titled = 1 << 0,
    closable = 1 << 1,
    miniaturizable = 1 << 2,
    resizable = 1 << 3,
    nonactivatingPanel = 1 << 7,
  };

  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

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
  // How long the backend takes to reach `alpha`, as the last setAlpha asked.
  double fadeSeconds = 0;
  bool visible = false;
  bool isKey = false;
  // Times the window was put in front; tests read it to see a show happen.
  int orderFrontCount = 0;
  // Which view the backend puts in the window, and the model that view renders
  // (owned by the window's owner, which outlives the window).
  std::string contentName;
  std::any viewModel;
  // The user closes the window (its close button); it is ordered out after this.
  std::function<void()> onWillClose;

  // Centres the frame on a screen, a little above the middle as desktops place new windows.
  void center(const Screen& screen);
  void orderFront();
  void makeKeyAndOrderFront();
  void orderOut();
  void setFrame(const Rect& newFrame);
  // The backend fades to a new alpha over `fadeSeconds` (0: at once).
  void setAlpha(double newAlpha, double fadeSeconds = 0);
  // Tells the backend about fields the owner wrote itself.
  void changed();

  // For a backend: the peer that follows this record (null to stop), and what the user did.
  void setPeer(WindowPeer* peer) { peer_ = peer; }
  WindowPeer* peer() const { return peer_; }
  void userClosed();

 private:
  WindowPeer* peer_ = nullptr;  // borrowed; the backend clears it before the peer goes away
};

}  // namespace platform::app
