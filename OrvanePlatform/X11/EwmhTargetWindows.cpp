#include "OrvanePlatform/X11/EwmhTargetWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "OrvanePlatform/X11/EwmhAgentSeams.h"

namespace orvane {
namespace {

// _NET_WM_NAME (UTF-8), else WM_NAME; empty when neither is set.
std::string titleOf(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

TargetWindow describe(Display* display, Window window) {
  return {titleOf(display, window), wmClassOfWindow(display, window).value_or("")};
}

}  // namespace

EwmhTargetWindows::EwmhTargetWindows(std::string displayName) : displayName_(std::move(displayName)) {}

Display* EwmhTargetWindows::connection() {
  if (display_ && !isDisplayDead(display_.get())) return display_.get();
  display_.reset();
  auto opened = openDisplay(displayName_);
  if (!opened) return nullptr;
  display_ = std::move(*opened);
  return display_.get();
}

std::optional<TargetWindow> EwmhTargetWindows::windowAt(Point at) {
  std::lock_guard lock(mutex_);
  Display* display = connection();
  if (!display) return std::nullopt;
  XErrorTrap trap(display);
  const auto client = clientWindowAt(display, at);
  if (!client) return std::nullopt;
  return describe(display, *client);
}

std::optional<TargetWindow> EwmhTargetWindows::keyboardWindow() {
  std::lock_guard lock(mutex_);
  Display* display = connection();
  if (!display) return std::nullopt;
  XErrorTrap trap(display);
  const auto client = activeClientWindow(display);
  if (!client) return std::nullopt;
  return describe(display, *client);
}

}  // namespace orvane
