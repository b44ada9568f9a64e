#include "OrvaneApp/Overlays/Compositor.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <string>

#include <xcb/xcb.h>

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane {

bool compositorRunning() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  // The default screen of the connection Qt opened.
  Display* display = x11->display();
  const int screen = display ? DefaultScreen(display) : 0;
  const std::string selectionName = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, uint16_t(selectionName.size()), selectionName.c_str()), nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

void makeClickThroughOverlay(QWidget& overlay) {
  overlay.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                         Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                         Qt::NoDropShadowWindowHint);
  overlay.setAttribute(Qt::WA_TranslucentBackground);
  overlay.setAttribute(Qt::WA_ShowWithoutActivating);
  overlay.setAttribute(Qt::WA_X11DoNotAcceptFocus);
  overlay.setFocusPolicy(Qt::NoFocus);
}

}  // namespace orvane
