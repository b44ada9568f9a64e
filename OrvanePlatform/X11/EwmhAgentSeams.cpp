#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/X11WindowStates.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unordered_set>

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

bool holds(const WindowState& state, Point at) {
  return at.x >= state.x && at.y >= state.y && at.x < state.x + state.width && at.y < state.y + state.height;
}

// The first window at or below `topLevel`, breadth first, that carries
// WM_STATE; None when none does. A level's WM_STATE reads go out as one
// batch, and so do its children reads when none carries it; a level of one
// window (the frame) asks for both at once. `read`, when given, collects
// what was asked.
Window clientBelow(WindowQueries& queries, Window topLevel, ClientAtPoint::Walk* read) {
  std::vector<Window> level{topLevel};
  while (!level.empty()) {
    for (Window window : level) queries.askWMState(window);
    if (level.size() == 1) queries.askChildren(level.front());
    queries.flush();
    for (Window window : level) {
      // What decides is every window up to the first that carries it.
      if (read) read->wmStates.push_back(window);
      if (queries.hasWMState(window)) return window;
    }
    for (Window window : level) queries.askChildren(window);
    queries.flush();
    if (read) read->children.insert(read->children.end(), level.begin(), level.end());
    std::vector<Window> next;
    for (Window window : level) {
      const auto children = queries.children(window);
      next.insert(next.end(), children.begin(), children.end());
    }
    level = std::move(next);
  }
  return 0;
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
  WindowQueries queries(display);
  return clientBelow(queries, topLevel, nullptr);
}

Window clientOfTopLevel(WindowQueries& queries, Window topLevel, ClientAtPoint::Walk* read) {
  return clientBelow(queries, topLevel, read);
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

bool ClientAtPoint::changesReported(Display* display) {
  bool changed = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case PropertyNotify:
        changed |= event.xproperty.atom == wmState_ || event.xproperty.atom == XA_WM_CLASS;
        break;
      case CreateNotify:
      case DestroyNotify:
      case MapNotify:
      case UnmapNotify:
      case ReparentNotify:
      case ConfigureNotify:
      case GravityNotify:
      case CirculateNotify:
        changed = true;
        break;
      default:
        break;
    }
  }
  return changed;
}

std::optional<ClientAtPoint::Found> ClientAtPoint::find(Display* display, Point at) {
  const Window root = DefaultRootWindow(display);
  std::optional<WindowQueries> own;
  if (watching_) {
    if (watched_ != display) {
      // Another connection: nothing selected on it yet.
      selections_.clear();
      known_.reset();
      watched_ = display;
      wmState_ = XInternAtom(display, "WM_STATE", False);
    }
    if (changesReported(display)) known_.reset();
    if (!known_) {
      known_ = std::make_unique<WindowQueries>(display);
      known_->watchWith(&selections_);
    }
  } else {
    own.emplace(display);
  }
  WindowQueries& queries = watching_ ? *known_ : *own;
  // Asked early, with the root's children: the top-level windows the last
  // lookup read (from the top down to the one it decided on), and what the
  // walks below those that held this point read.
  queries.askChildren(root);
  for (Window window : topLevels_) queries.askState(window);
  for (const auto& [topLevel, walk] : walks_) {
    if (!walk.state.viewable || !holds(walk.state, at)) continue;
    for (Window window : walk.wmStates) queries.askWMState(window);
    for (Window window : walk.children) queries.askChildren(window);
    if (walk.client != 0) queries.askClass(walk.client);
  }
  queries.flush();
  const auto stack = queries.children(root);  // bottom first

  std::unordered_map<Window, Walk> walks;
  std::vector<Window> read;
  std::optional<Found> found;
  for (auto it = stack.rbegin(); it != stack.rend() && !found; ++it) {
    // Below what was asked early, the rest of the stack in one batch.
    if (!queries.askedState(*it)) {
      for (auto below = it; below != stack.rend(); ++below) queries.askState(*below);
      queries.flush();
    }
    read.push_back(*it);
    const auto state = queries.state(*it);
    if (!state || !state->viewable || !holds(*state, at)) continue;
    Walk& walk = walks[*it];
    walk.state = *state;
    Window client = clientBelow(queries, *it, &walk);
    const bool managed = client != 0;
    if (!managed) {
      if (state->overrideRedirect) continue;
      client = *it;  // no window manager: the top-level window is the client
    }
    walk.client = client;
    auto wmClass = queries.wmClass(client);
    if (!managed && !wmClass) continue;
    found = Found{client, std::move(wmClass)};
  }

  topLevels_ = std::move(read);
  for (auto& [topLevel, walk] : walks) walks_[topLevel] = std::move(walk);
  const std::unordered_set<Window> present(stack.begin(), stack.end());
  std::erase_if(walks_, [&](const auto& entry) { return !present.contains(entry.first); });
  return found;
}

std::optional<Window> clientWindowAt(Display* display, Point at) {
  const auto found = ClientAtPoint().find(display, at);
  return found ? std::optional(found->client) : std::nullopt;
}

std::optional<std::string> windowOwnerAt(Display* display, Point at) {
  const auto found = ClientAtPoint().find(display, at);
  return found && found->wmClass ? std::optional(appIDFromWMClass(*found->wmClass)) : std::nullopt;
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
  const auto found = finder_.find(display, at);
  return found && found->wmClass ? std::optional(appIDFromWMClass(*found->wmClass)) : std::nullopt;
}

}  // namespace orvane
