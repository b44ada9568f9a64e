#pragma once

#include "OrvanePlatform/X11/X11Types.h"

namespace orvane {

// The ICCCM and EWMH atoms the window services use, interned in one request.
struct EwmhAtoms {
  Atom wmState = 0;
  Atom wmNormalHints = 0;
  Atom netSupported = 0;
  Atom netSupportingWmCheck = 0;
  Atom netFrameExtents = 0;
  Atom netMoveResizeWindow = 0;
  Atom netWmPid = 0;
  Atom netWmWindowType = 0;
  Atom netWmWindowTypeDesktop = 0;
  Atom netWmWindowTypeDock = 0;
  Atom netWmState = 0;
  Atom netWmStateFullscreen = 0;
  Atom netWorkarea = 0;
  Atom netCurrentDesktop = 0;
  // The invisible shadow a client that draws its own frame keeps around it.
  Atom gtkFrameExtents = 0;

  static EwmhAtoms intern(Display* display);
};

// The window of the running EWMH window manager, or None without one: the
// window _NET_SUPPORTING_WM_CHECK names on the root must name itself too, so a
// property left behind by a manager that has quit is not believed.
Window supportingWindowManager(Display* display, const EwmhAtoms& atoms);

// Whether the running window manager lists `feature` in _NET_SUPPORTED.
bool windowManagerSupports(Display* display, const EwmhAtoms& atoms, Atom feature);

}  // namespace orvane
