/*
 * Finds out which X client reads, owns or is about to receive the clipboard by cutting window ids
 * down to their client's base. The object installs itself twice in the application, which must
 * exist by then: the native filter notes the requestor of a CLIPBOARD request in answering_, the
 * ordinary filter clears it, and reader() translates whatever is there. Questions about focus and
 * owners go to the server afresh on each call and wait for its reply. A save request is sent by
 * askManagerToSave, and its answer comes back through the native filter.
 */
#include "platform/app/desktop/XcbClipboardReaders.hpp"

#include <xcb/xcb.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::app::desktop {
namespace {

xcb_connection_t* x11Connection() {
  auto* application = qGuiApp;
  if (application == nullptr) return nullptr;
  // Null when Qt runs on a platform other than X11; connection_ then stays null and the methods
  // fall back or answer nothing.
  auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

// An xcb reply, freed with the object.
template <class Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;
template <class Reply>
ReplyPointer<Reply> owned(Reply* reply) {
  // xcb returns null for a failed request, which gives an empty pointer, so callers test the reply
  // before reading it.
  return ReplyPointer<Reply>(reply, &std::free);
}

}  // namespace

XcbClipboardReaders::XcbClipboardReaders() {
  auto* connection = x11Connection();
  if (connection != nullptr) {
    connection_ = connection;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    idMask_ = setup->resource_id_mask;
    // The mask covers the bits a client chooses itself. With mask 0x001fffff, window 0x04600007
    // belongs to client 0x04600000; clientOf cuts ids the same way, so the two can be compared.
    own_ = setup->resource_id_base & ~idMask_;
    root_ = xcb_setup_roots_iterator(setup).data->root;
    clipboard_ = atom("CLIPBOARD");
    clipboardManager_ = atom("CLIPBOARD_MANAGER");
    activeWindow_ = atom("_NET_ACTIVE_WINDOW");
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
  QCoreApplication::instance()->installEventFilter(this);
}

XcbClipboardReaders::~XcbClipboardReaders() {
  // The connection is Qt's and may be gone with the application; the window is destroyed only if
  // Qt still has the connection it was made on.
  if (saveRequestor_ != 0 && x11Connection() == connection_) {
    xcb_destroy_window(static_cast<xcb_connection_t*>(connection_), saveRequestor_);
    xcb_flush(static_cast<xcb_connection_t*>(connection_));
  }
  if (auto* application = QCoreApplication::instance()) {
    application->removeNativeEventFilter(this);
    application->removeEventFilter(this);
  }
}

std::uint32_t XcbClipboardReaders::atom(const char* name) const {
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  auto reply = owned(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  // The request creates a missing atom, so none comes back only when the request itself fails.
  return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

bool XcbClipboardReaders::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (connection_ == nullptr || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The next native event ends the handling of the one before, so the old requestor is dropped
  // whatever the new event is.
  answering_.reset();
  // The top bit marks events sent by another client. A selection notification sent that way
  // arrives as 159, and without the bit it is 31, the plain type.
  if ((event->response_type & ~0x80) == XCB_SELECTION_REQUEST) {
    const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    // Only noted here: the filter returns false below, so Qt goes on to answer the request while
    // reader() names the requestor's client.
    if (request->selection == clipboard_) answering_ = request->requestor;
  }
  if ((event->response_type & ~0x80) == XCB_SELECTION_NOTIFY && saveRequestor_ != 0) {
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
    if (notify->requestor == saveRequestor_ && notify->selection == clipboardManager_) {
      saveAnswered_ = true;
      // An owner that refuses a conversion answers with no property.
      saveTaken_ = notify->property != XCB_ATOM_NONE;
      return true;  // ours: Qt has no use for it
    }
  }
  return false;
}

bool XcbClipboardReaders::askManagerToSave() {
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  if (connection == nullptr || clipboardManager_ == XCB_ATOM_NONE) return false;
  const std::uint32_t saveTargets = atom("SAVE_TARGETS");
  const std::uint32_t property = atom("VESK_SAVE_TARGETS");
  if (saveTargets == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return false;
  // The window is made once and reused by later requests. It is never shown; it only gives the
  // answer an address.
  if (saveRequestor_ == 0) {
    saveRequestor_ = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, saveRequestor_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  }
  // Cleared before sending, so that an earlier answer is not taken for the answer to this request.
  saveAnswered_ = saveTaken_ = false;
  xcb_convert_selection(connection, saveRequestor_, clipboardManager_, saveTargets, property, XCB_CURRENT_TIME);
  xcb_flush(connection);
  return true;
}

// Qt handles a selection request without delivering any event, while a text field
// pastes within the delivery of a key event, which Qt may deliver after it handled
// the requests that came with the key.
bool XcbClipboardReaders::eventFilter(QObject*, QEvent*) {
  answering_.reset();
  return false;
}

XcbClipboardReaders::Client XcbClipboardReaders::reader() const { return answering_ ? clientOf(*answering_) : own_; }

std::optional<XcbClipboardReaders::Client> XcbClipboardReaders::focusedClient() const {
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  if (connection == nullptr) return std::nullopt;
  xcb_window_t window = XCB_WINDOW_NONE;
  if (activeWindow_ != XCB_ATOM_NONE) {
    auto active = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root_, activeWindow_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // Exactly one 32-bit window id is accepted. A missing property, another format or an id of
    // none leaves the choice to the input focus.
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) == 4) {
      window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    }
  }
  if (window == XCB_WINDOW_NONE) {
    auto focus = owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (focus) window = focus->focus;
    // Keys then go to the window under the pointer.
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) {
      auto pointer = owned(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root_), nullptr));
      // The child is the root's direct child under the pointer, and none when the pointer is over
      // the bare root.
      window = pointer ? pointer->child : xcb_window_t{XCB_WINDOW_NONE};
    }
  }
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  return clientOf(window);
}

std::optional<XcbClipboardReaders::Client> XcbClipboardReaders::ownerClient(std::uint32_t selection) const {
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  auto owner =
      owned(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
  // No owner must stay apart from a client: masking window 0 would give client 0.
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  return clientOf(owner->owner);
}

std::optional<XcbClipboardReaders::Client> XcbClipboardReaders::managerClient() const {
  if (connection_ == nullptr) return std::nullopt;
  return ownerClient(clipboardManager_);
}

bool XcbClipboardReaders::ownsClipboard() const {
  if (connection_ == nullptr) return QGuiApplication::clipboard()->ownsClipboard();
  // An empty result never equals own_, so a selection without an owner, or a failed request,
  // counts as not owned.
  return ownerClient(clipboard_) == own_;
}

}  // namespace platform::app::desktop
