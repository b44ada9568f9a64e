#include "OrvanePlatform/X11/X11CaptureClearance.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> clearanceLog() { return Log::category("capture"); }

// The child of the root that holds `window`: the window itself when it is
// not reparented, else the window manager's frame. 0 when it is gone.
Window topLevelOf(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  Window current = window;
  for (int depth = 0; depth < 16; ++depth) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &rootReturn, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return current;
}

bool overlaps(const Rect& a, double x, double y, double width, double height) {
  return a.minX() < x + width && x < a.maxX() && a.minY() < y + height && y < a.maxY();
}

// Viewable, as the server sees it now; a window that is gone is not.
bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  return attributes.map_state == IsViewable;
}

// Whether the window manager has taken `window` in: WM_STATE Normal or Iconic
// on every client it manages. A client whose map request it has not handled
// yet has none, or Withdrawn from an earlier time.
bool managed(Display* display, Window window, Atom wmState) {
  constexpr long normalState = 1, iconicState = 3;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return false;
  }
  const long state = (format == 32 && count > 0) ? reinterpret_cast<const long*>(data)[0] : 0;
  XFree(data);
  return state == normalState || state == iconicState;
}

// Waits until the connection has something to read or `timeout` passes.
void waitForEvents(Display* display, Clock::duration timeout) {
  if (XPending(display) > 0) return;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  ::poll(&fd, 1, static_cast<int>(std::max<long long>(ms, 1)));
}

}  // namespace

X11CaptureClearance::X11CaptureClearance() : X11CaptureClearance(Options{}) {}

X11CaptureClearance::X11CaptureClearance(Options options) : options_(std::move(options)) {}

void X11CaptureClearance::begin(const std::vector<std::uint32_t>& windows) {
  topLevels_.clear();
  rects_.clear();
  began_ = Clock::now();
  if (!display_ || isDisplayDead(display_.get())) {
    auto opened = openDisplay(options_.displayName);
    if (!opened) {
      clearanceLog()->debug("capture clearance has no display: {}", opened.error().message);
      display_.reset();
      return;
    }
    display_ = std::move(*opened);
    int errorBase = 0;
    if (!XDamageQueryExtension(display_.get(), &damageEventBase_, &errorBase)) damageEventBase_ = -1;
  }
  Display* display = display_.get();
  const Window root = DefaultRootWindow(display);
  waitForPendingMaps(windows);
  for (std::uint32_t window : windows) {
    const Window top = topLevelOf(display, window);
    if (top == 0 || std::find(topLevels_.begin(), topLevels_.end(), top) != topLevels_.end()) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, top, &attributes) || attributes.map_state != IsViewable) continue;
    topLevels_.push_back(top);
    const int border = attributes.border_width;
    rects_.emplace_back(attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border);
  }
  if (topLevels_.empty()) return;
  grabbed_ = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  if (damageEventBase_ >= 0) damage_ = XDamageCreate(display, root, XDamageReportRawRectangles);
  XSync(display, False);
}

void X11CaptureClearance::waitForPendingMaps(const std::vector<std::uint32_t>& windows) {
  Display* display = display_.get();
  // Without a window manager a map takes effect at once; so does an
  // override-redirect one's.
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  auto pending = [&](std::uint32_t window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.override_redirect) return false;
    return !viewable(display, window) && !managed(display, window, wmState);
  };
  const auto deadline = began_ + options_.deadline;
  while (Clock::now() < deadline && std::any_of(windows.begin(), windows.end(), pending)) {
    waitForEvents(display, std::chrono::milliseconds(2));
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }
}

void X11CaptureClearance::waitUntilCleared() {
  if (!display_ || topLevels_.empty()) return;
  Display* display = display_.get();
  const auto deadline = began_ + options_.deadline;
  // Gone from the screen first: the window manager takes its frame off after
  // the toolkit withdraws the client, so this is a wait on another client.
  while (Clock::now() < deadline &&
         std::any_of(topLevels_.begin(), topLevels_.end(), [&](unsigned long w) { return viewable(display, w); })) {
    waitForEvents(display, std::chrono::milliseconds(2));
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }
  auto lastDrawn = Clock::now();
  if (damage_ == 0) {
    // No Damage extension: nothing tells when the uncovered windows are done.
    const auto until = std::min(deadline, lastDrawn + 3 * options_.quiet);
    while (Clock::now() < until) waitForEvents(display, until - Clock::now());
    return;
  }
  // Then drawn again: every drawing in one of the rectangles restarts the
  // quiet period.
  while (true) {
    const auto now = Clock::now();
    const auto quietEnd = lastDrawn + options_.quiet;
    if (now >= deadline || now >= quietEnd) break;
    waitForEvents(display, std::min(deadline, quietEnd) - now);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != damageEventBase_ + XDamageNotify) continue;
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      const auto& area = notify.area;
      if (std::any_of(rects_.begin(), rects_.end(),
                      [&](const Rect& r) { return overlaps(r, area.x, area.y, area.width, area.height); })) {
        lastDrawn = Clock::now();
      }
    }
  }
  XDamageDestroy(display, damage_);
  damage_ = 0;
  XSync(display, False);
}

void X11CaptureClearance::end(std::uint32_t focus) {
  if (!display_) return;
  Display* display = display_.get();
  if (damage_ != 0) {
    XDamageDestroy(display, damage_);
    damage_ = 0;
  }
  if (grabbed_) {
    // The keys go back only once the window that had them has them again.
    if (focus != 0) {
      const auto deadline = Clock::now() + options_.focusDeadline;
      while (Clock::now() < deadline) {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        if (focused == focus) break;
        waitForEvents(display, std::chrono::milliseconds(2));
        while (XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
        }
      }
    }
    XUngrabKeyboard(display, CurrentTime);
    grabbed_ = false;
  }
  XSync(display, True);  // drops the keys typed meanwhile and any late damage
  topLevels_.clear();
}

}  // namespace orvane
