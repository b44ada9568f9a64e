#include "OrvanePlatform/X11/EwmhAtoms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>

#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

EwmhAtoms EwmhAtoms::intern(Display* display) {
  std::array<const char*, 15> names = {
      "WM_STATE",
      "WM_NORMAL_HINTS",
      "_NET_SUPPORTED",
      "_NET_SUPPORTING_WM_CHECK",
      "_NET_FRAME_EXTENTS",
      "_NET_MOVERESIZE_WINDOW",
      "_NET_WM_PID",
      "_NET_WM_WINDOW_TYPE",
      "_NET_WM_WINDOW_TYPE_DESKTOP",
      "_NET_WM_WINDOW_TYPE_DOCK",
      "_NET_WM_STATE",
      "_NET_WM_STATE_FULLSCREEN",
      "_NET_WORKAREA",
      "_NET_CURRENT_DESKTOP",
      "_GTK_FRAME_EXTENTS",
  };
  std::array<Atom, 15> atoms{};
  XInternAtoms(display, const_cast<char**>(names.data()), names.size(), False, atoms.data());
  EwmhAtoms a;
  a.wmState = atoms[0];
  a.wmNormalHints = atoms[1];
  a.netSupported = atoms[2];
  a.netSupportingWmCheck = atoms[3];
  a.netFrameExtents = atoms[4];
  a.netMoveResizeWindow = atoms[5];
  a.netWmPid = atoms[6];
  a.netWmWindowType = atoms[7];
  a.netWmWindowTypeDesktop = atoms[8];
  a.netWmWindowTypeDock = atoms[9];
  a.netWmState = atoms[10];
  a.netWmStateFullscreen = atoms[11];
  a.netWorkarea = atoms[12];
  a.netCurrentDesktop = atoms[13];
  a.gtkFrameExtents = atoms[14];
  return a;
}

Window supportingWindowManager(Display* display, const EwmhAtoms& atoms) {
  auto onRoot = readLongProperty(display, DefaultRootWindow(display), atoms.netSupportingWmCheck, XA_WINDOW);
  if (!onRoot || onRoot->empty()) return None;
  const Window check = static_cast<Window>((*onRoot)[0]);
  auto onCheck = readLongProperty(display, check, atoms.netSupportingWmCheck, XA_WINDOW);
  if (!onCheck || onCheck->empty() || static_cast<Window>((*onCheck)[0]) != check) return None;
  return check;
}

bool windowManagerSupports(Display* display, const EwmhAtoms& atoms, Atom feature) {
  if (supportingWindowManager(display, atoms) == None) return false;
  auto supported = readLongProperty(display, DefaultRootWindow(display), atoms.netSupported, XA_ATOM);
  return supported && std::find(supported->begin(), supported->end(), static_cast<long>(feature)) != supported->end();
}

}  // namespace orvane
