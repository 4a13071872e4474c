#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <optional>

namespace platform::app::desktop {

// Who reads the clipboard this process serves, told apart by X client: every window a
// client makes carries the client's id base, so a window names its client. Qt answers
// another client's selection request within the handling of that request's event;
// any read outside it is this process reading its own clipboard (a text field of its
// own pasting). Watches Qt's X events and the events Qt delivers for that, from
// construction on. On a platform other than X11 every read is this process's and no
// window is known. Main thread.
class XcbClipboardReaders final : public QObject, public QAbstractNativeEventFilter {
 public:
  using Client = std::uint32_t;

  XcbClipboardReaders();
  ~XcbClipboardReaders() override;
  XcbClipboardReaders(const XcbClipboardReaders&) = delete;
  XcbClipboardReaders& operator=(const XcbClipboardReaders&) = delete;

  // The client reading now: the one whose request for the CLIPBOARD selection Qt is
  // answering, else this process.
  Client reader() const;
  // The client of the window the keyboard's keys go to now: the window the window
  // manager names active, else the one with the input focus, or under a focus that
  // follows the pointer, the top-level window under the pointer; none when the keys
  // go nowhere.
  std::optional<Client> focusedClient() const;
  // The client of the clipboard manager (the owner of CLIPBOARD_MANAGER), if one runs.
  std::optional<Client> managerClient() const;
  // Whether the X server names this process the owner of the CLIPBOARD selection. Qt's
  // own record cannot tell: it keeps contents whose claim the server refused as if it
  // served them.
  bool ownsClipboard() const;
  // Asks the clipboard manager to copy the clipboard this process serves, as an owner that
  // goes does (SAVE_TARGETS of the CLIPBOARD_MANAGER selection, from a window of its own);
  // false where no request could be sent. Qt's event loop must run for the manager to read.
  bool askManagerToSave();
  // Whether the manager has answered that request, and whether it took the contents (an
  // answer may refuse).
  bool managerAnswered() const { return saveAnswered_; }
  bool managerTook() const { return saveTaken_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Client clientOf(std::uint32_t window) const { return window & ~idMask_; }
  // The client holding a selection, if any.
  std::optional<Client> ownerClient(std::uint32_t selection) const;
  std::uint32_t atom(const char* name) const;

  void* connection_ = nullptr;  // xcb_connection_t*, Qt's: borrowed
  std::uint32_t root_ = 0;
  std::uint32_t idMask_ = 0;
  Client own_ = 0;
  std::uint32_t clipboard_ = 0;
  std::uint32_t clipboardManager_ = 0;
  std::uint32_t activeWindow_ = 0;
  // The requestor window of the CLIPBOARD request whose event Qt is handling.
  std::optional<std::uint32_t> answering_;
  // The window that asked the manager to save, and whether the manager answered it.
  std::uint32_t saveRequestor_ = 0;
  bool saveAnswered_ = false;
  bool saveTaken_ = false;
};

}  // namespace platform::app::desktop
