/*
 * Sets EWMH properties and the input shape of an overlay window on the caller's connection.
 * Neither function keeps state, and both end with a flush, so the queued requests go out even if
 * the caller makes no further Xlib call.
 */
#include "OrvanePlatform/X11/X11OverlayHints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace orvane {

void setStatusWindowHints(Display* display, Window window, StatusWindowHints hints) {
  if (!display) return;
  const char* stateNames[] = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_SKIP_PAGER"};
  Atom states[4];
  XInternAtoms(display, const_cast<char**>(stateNames), 4, False, states);
  // Replacing drops whatever states the property held, so calling this again does not pile up
  // duplicates.
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states), 4);
  if (hints.allDesktops) {
    // Format 32 properties are longs on the client side.
    const long allDesktops = 0xFFFFFFFF;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&allDesktops), 1);
  }
  if (hints.notification) {
    Atom types[2] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False),
                     XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False)};
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(types), 2);
  }
  XFlush(display);
}

void setInputPassesThrough(Display* display, Window window, bool passesThrough) {
  if (!display) return;
  if (passesThrough) {
    // A region of zero rectangles is still a region: as the input shape it contains no point.
    // Region 0 in the other branch means no shape at all, which is the opposite.
    XserverRegion empty = XFixesCreateRegion(display, nullptr, 0);
    XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, empty);
    // The server has applied the region by then and keeps no tie to this id.
    XFixesDestroyRegion(display, empty);
  } else {
    XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, 0);
  }
  XFlush(display);
}

}  // namespace orvane
