#include "OrvanePlatform/X11/X11FocusedWindowReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {
namespace {

std::optional<FocusedWindow> classOf(Display* display, Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
  FocusedWindow found{window, hint.res_class ? hint.res_class : "", hint.res_name ? hint.res_name : ""};
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return found;
}

// The window and its ancestors up to the root, nearest first, until one has a class.
std::optional<FocusedWindow> nearestClassed(Display* display, Window window) {
  for (int depth = 0; window != None && depth < 32; ++depth) {
    if (auto found = classOf(display, window)) return found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
    if (children) XFree(children);
    if (parent == root) return std::nullopt;
    window = parent;
  }
  return std::nullopt;
}

Window activeWindow(Display* display) {
  const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

std::optional<FocusedWindow> X11FocusedWindowReader::focusedWindow() {
  std::lock_guard lock(mutex_);
  if (!display_) {
    auto opened = openDisplay();
    if (!opened) return std::nullopt;
    display_ = std::move(*opened);
  }
  Display* display = display_.get();
  if (isDisplayDead(display)) return std::nullopt;
  XErrorTrap trap(display);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  std::optional<FocusedWindow> found;
  if (focus != None && focus != PointerRoot && focus != DefaultRootWindow(display)) {
    found = nearestClassed(display, focus);
  }
  if (!found) {
    if (const Window active = activeWindow(display); active != None) found = nearestClassed(display, active);
  }
  // A window that went away while being read gives nothing.
  if (trap.failed()) return std::nullopt;
  return found;
}

}  // namespace orvane
