/*
 * Reads and requests the active X11 window by talking to the X server through xcb. Both entry
 * points fetch the connection from Qt, the atom and the root window anew on each call, so nothing
 * is kept between calls. Reading waits for a property reply, while requesting only queues and
 * flushes an event, with no answer to check.
 */
#include "OrvaneApp/Backend/EwmhActiveWindow.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace orvane {
namespace {

// Null before the application object exists or when Qt runs on a platform other than X11. Qt owns
// the connection, so callers must not close it.
xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  return screen ? screen->root : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_atom_t activeWindowAtom(xcb_connection_t* c) {
  static constexpr const char name[] = "_NET_ACTIVE_WINDOW";
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

}  // namespace

std::optional<std::uint32_t> EwmhActiveWindow::current() {
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  const xcb_atom_t atom = activeWindowAtom(c);
  const xcb_window_t root = rootWindow(c);
  if (atom == XCB_ATOM_NONE || root == XCB_WINDOW_NONE) return std::nullopt;
  // The length 1 counts 32-bit units, so at most one window id comes back.
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
  std::optional<std::uint32_t> window;
  // An unset property is answered with format 0 and no bytes, which must not be read as an id.
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
    const std::uint32_t value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    if (value != 0) window = value;
  }
  std::free(reply);
  return window;
}

void EwmhActiveWindow::request(std::uint32_t window) {
  xcb_connection_t* c = connection();
  if (!c || window == 0) return;
  const xcb_atom_t atom = activeWindowAtom(c);
  const xcb_window_t root = rootWindow(c);
  if (atom == XCB_ATOM_NONE || root == XCB_WINDOW_NONE) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom;
  message.data.data32[0] = 2;  // source indication: a pager
  message.data.data32[1] = XCB_CURRENT_TIME;
  message.data.data32[2] = 0;  // no window of ours is active
  // These two masks address whoever selected them on the root window, which is how the window
  // manager gets a message naming another window.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
}

}  // namespace orvane
