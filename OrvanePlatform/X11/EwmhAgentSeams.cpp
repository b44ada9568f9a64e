#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/X11WindowStates.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <deque>

#include "OrvanePlatform/X11/X11ClientWindows.h"

namespace orvane {

namespace {

bool hasWMState(Display* display, Window window) {
  static thread_local Display* internedFor = nullptr;
  static thread_local Atom wmState = 0;
  if (internedFor != display) {
    wmState = XInternAtom(display, "WM_STATE", False);
    internedFor = display;
  }
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && type != 0;
}

std::vector<Window> childrenOf(Display* display, Window window, Window* parent = nullptr) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, window, &root, &up, &children, &count) != 0) {
    result.assign(children, children + count);
    if (parent) *parent = up;
  }
  if (children) XFree(children);
  return result;
}

// Reconnects when there is no connection or it broke.
Display* connection(DisplayHandle& handle, const std::string& name) {
  if (handle && !isDisplayDead(handle.get())) return handle.get();
  handle.reset();
  auto opened = openDisplay(name);
  if (!opened) return nullptr;
  handle = std::move(*opened);
  return handle.get();
}

}  // namespace

Window clientOfTopLevel(Display* display, Window topLevel) {
  if (hasWMState(display, topLevel)) return topLevel;
  std::deque<Window> pending;
  for (Window child : childrenOf(display, topLevel)) pending.push_back(child);
  while (!pending.empty()) {
    const Window window = pending.front();
    pending.pop_front();
    if (hasWMState(display, window)) return window;
    for (Window child : childrenOf(display, window)) pending.push_back(child);
  }
  return 0;
}

std::optional<std::string> appIDOfWindow(Display* display, Window window) {
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
  std::optional<std::string> id;
  if (hint.res_class) id = appIDFromWMClass(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return id;
}

std::optional<std::string> wmClassOfWindow(Display* display, Window window) {
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
  std::optional<std::string> name;
  if (hint.res_class) name = std::string(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

std::optional<Window> clientWindowAt(Display* display, Point at) {
  XErrorTrap trap(display);
  const Window root = DefaultRootWindow(display);
  const auto stack = childrenOf(display, root);  // bottom first
  // Every top-level window's attributes in one pipelined batch.
  const auto states = WindowStateBatch(display, stack).collect();
  for (auto it = states.rbegin(); it != states.rend(); ++it) {
    if (!*it || !(*it)->viewable) continue;
    const WindowState& state = **it;
    if (at.x < state.x || at.y < state.y || at.x >= state.x + state.width || at.y >= state.y + state.height) {
      continue;
    }
    Window client = clientOfTopLevel(display, state.window);
    if (client == 0) {
      if (state.overrideRedirect) continue;
      client = state.window;  // no window manager: the top-level window is the client
      if (!appIDOfWindow(display, client)) continue;
    }
    return client;
  }
  return std::nullopt;
}

std::optional<std::string> windowOwnerAt(Display* display, Point at) {
  const auto client = clientWindowAt(display, at);
  return client ? appIDOfWindow(display, *client) : std::nullopt;
}

std::optional<Window> activeClientWindow(Display* display) {
  XErrorTrap trap(display);
  const Window root = DefaultRootWindow(display);
  const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  // A window manager may leave the property naming a window that is gone.
  if (const auto active = readLongProperty(display, root, activeWindow, XA_WINDOW);
      active && !active->empty() && (*active)[0] != 0) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, Window((*active)[0]), &attributes) != 0) return Window((*active)[0]);
  }

  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
  if (hasWMState(display, focus)) return focus;
  // Up to the root's child that holds the focus, then down to its client.
  Window topLevel = focus;
  for (int depth = 0; depth < 64; ++depth) {
    Window parent = 0;
    childrenOf(display, topLevel, &parent);
    if (parent == 0 || parent == root) break;
    topLevel = parent;
  }
  if (const Window client = clientOfTopLevel(display, topLevel); client != 0) return client;
  // Without a window manager a plain top-level window is its own client; a
  // window manager's own focus holder (unmapped or override-redirect) is not
  // an application window.
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, topLevel, &attributes) == 0 || attributes.map_state != IsViewable ||
      attributes.override_redirect) {
    return std::nullopt;
  }
  return topLevel;
}

EwmhFrontmost::EwmhFrontmost(std::string displayName) : displayName_(std::move(displayName)) {}

std::optional<std::string> EwmhFrontmost::frontmostBundleID() {
  std::lock_guard lock(mutex_);
  Display* display = connection(display_, displayName_);
  if (!display) return std::nullopt;
  XErrorTrap trap(display);
  const Window root = DefaultRootWindow(display);
  const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  if (const auto active = readLongProperty(display, root, activeWindow, XA_WINDOW);
      active && !active->empty() && (*active)[0] != 0) {
    if (auto id = appIDOfWindow(display, Window((*active)[0]))) return id;
  }

  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
  // Up to the root's child that holds the focus, then down to its client.
  Window topLevel = focus;
  for (int depth = 0; depth < 64; ++depth) {
    Window parent = 0;
    childrenOf(display, topLevel, &parent);
    if (parent == 0 || parent == root) break;
    topLevel = parent;
  }
  if (hasWMState(display, focus)) return appIDOfWindow(display, focus);
  const Window client = clientOfTopLevel(display, topLevel);
  return appIDOfWindow(display, client != 0 ? client : topLevel);
}

EwmhWindowOwner::EwmhWindowOwner(std::string displayName) : displayName_(std::move(displayName)) {}

std::optional<std::string> EwmhWindowOwner::windowOwner(Point at) {
  std::lock_guard lock(mutex_);
  Display* display = connection(display_, displayName_);
  if (!display) return std::nullopt;
  return windowOwnerAt(display, at);
}

}  // namespace orvane
