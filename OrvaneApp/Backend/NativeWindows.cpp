#include "OrvaneApp/Backend/NativeWindows.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/xcb.h>

#include "OrvanePlatform/X11/X11OverlayHints.h"

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane::NativeWindows {
namespace {

QNativeInterface::QX11Application* x11() {
  return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

bool onWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

xcb_atom_t atom(xcb_connection_t* connection, const char* name, bool onlyIfExists) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, onlyIfExists ? 1 : 0, std::uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return found;
}

}  // namespace

bool compositorRunning() {
  if (onWayland()) return true;
  auto* native = x11();
  xcb_connection_t* connection = native ? native->connection() : nullptr;
  if (!connection) return false;
  // The default screen of the connection Qt opened.
  Display* display = native->display();
  const int screen = display ? DefaultScreen(display) : 0;
  const std::string selectionName = "_NET_WM_CM_S" + std::to_string(screen);
  const xcb_atom_t selection = atom(connection, selectionName.c_str(), true);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

void markAsStatusWindow(QWidget& window, bool allDesktops, bool notification) {
  auto* native = x11();
  Display* display = native ? native->display() : nullptr;
  if (!display) return;
  setStatusWindowHints(display, static_cast<Window>(window.winId()),
                       {.allDesktops = allDesktops, .notification = notification});
}

void setInputPassesThrough(QWidget& window, bool passesThrough) {
  if (!window.testAttribute(Qt::WA_WState_Created)) return;
  if (onWayland()) {
    // Qt's Wayland platform gives a transparent-for-input window an empty input region.
    if (QWindow* handle = window.windowHandle()) handle->setFlag(Qt::WindowTransparentForInput, passesThrough);
    return;
  }
  auto* native = x11();
  Display* display = native ? native->display() : nullptr;
  if (!display) return;
  orvane::setInputPassesThrough(display, static_cast<Window>(window.winId()), passesThrough);
}

void keepAbove(QWindow* window) {
  auto* native = x11();
  xcb_connection_t* connection = native ? native->connection() : nullptr;
  if (!connection || !window) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_atom_t state = atom(connection, "_NET_WM_STATE", false);
  const xcb_atom_t above = atom(connection, "_NET_WM_STATE_ABOVE", false);
  if (!screen || state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window->winId());
  event.type = state;
  event.data.data32[0] = 1;  // add
  event.data.data32[1] = above;
  event.data.data32[2] = 0;
  event.data.data32[3] = 1;  // a normal application
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

}  // namespace orvane::NativeWindows
