#include "OrvanePlatform/X11/X11Screens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "OrvanePlatform/X11/EwmhAtoms.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {
namespace {

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
  const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

// The monitor cut by the struts that reach it. Each strut is a band along one
// edge of the root; it cuts a monitor only where the band overlaps it.
Rect cutByStruts(const Rect& monitor, std::span<const Strut> struts, Size root) {
  double x0 = monitor.minX(), y0 = monitor.minY(), x1 = monitor.maxX(), y1 = monitor.maxY();
  auto overlaps = [](double from, double to, long start, long end) { return double(start) < to && double(end) >= from; };
  for (const Strut& s : struts) {
    if (s.top > 0 && monitor.minY() < double(s.top) && overlaps(x0, x1, s.topStartX, s.topEndX)) {
      y0 = std::max(y0, double(s.top));
    }
    if (s.bottom > 0 && monitor.maxY() > root.height - double(s.bottom) &&
        overlaps(x0, x1, s.bottomStartX, s.bottomEndX)) {
      y1 = std::min(y1, root.height - double(s.bottom));
    }
    if (s.left > 0 && monitor.minX() < double(s.left) && overlaps(y0, y1, s.leftStartY, s.leftEndY)) {
      x0 = std::max(x0, double(s.left));
    }
    if (s.right > 0 && monitor.maxX() > root.width - double(s.right) &&
        overlaps(y0, y1, s.rightStartY, s.rightEndY)) {
      x1 = std::min(x1, root.width - double(s.right));
    }
  }
  if (x1 <= x0 || y1 <= y0) return monitor;
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

// The monitor cut along the root's edges where the work area reserves more
// than any strut does: a manager's own panel (fluxbox's toolbar) reserves its
// space without a strut, and only the work area tells of it.
Rect cutByUnexplainedReserve(const Rect& monitor, const Rect& workArea, std::span<const Strut> struts, Size root) {
  long top = 0, bottom = 0, left = 0, right = 0;
  for (const Strut& s : struts) {
    top = std::max(top, s.top);
    bottom = std::max(bottom, s.bottom);
    left = std::max(left, s.left);
    right = std::max(right, s.right);
  }
  double x0 = monitor.minX(), y0 = monitor.minY(), x1 = monitor.maxX(), y1 = monitor.maxY();
  if (workArea.minY() > double(top)) y0 = std::max(y0, workArea.minY());
  if (root.height - workArea.maxY() > double(bottom)) y1 = std::min(y1, workArea.maxY());
  if (workArea.minX() > double(left)) x0 = std::max(x0, workArea.minX());
  if (root.width - workArea.maxX() > double(right)) x1 = std::min(x1, workArea.maxX());
  if (x1 <= x0 || y1 <= y0) return monitor;
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

ScreenSnapshot usableFrames(std::span<const MonitorInfo> monitors, std::optional<Rect> workArea,
                            std::span<const Strut> struts, Size rootSize) {
  std::vector<Rect> frames, wholes;
  frames.reserve(monitors.size());
  wholes.reserve(monitors.size());
  // The work area is one rectangle for the whole root: with monitors of
  // their own panels it cuts each by every other's panel too (a top panel on
  // one takes the same strip off its neighbour). So it serves one monitor
  // only; several are cut by the struts that reach each, and by the work
  // area only where no strut explains it.
  const bool oneMonitor = monitors.size() == 1;
  auto usable = [&](const MonitorInfo& m) {
    if (workArea && oneMonitor) {
      if (auto cut = intersection(m.frame, *workArea)) return *cut;
      return m.frame;
    }
    const Rect cut = cutByStruts(m.frame, struts, rootSize);
    return workArea ? cutByUnexplainedReserve(cut, *workArea, struts, rootSize) : cut;
  };
  for (const MonitorInfo& m : monitors) {
    if (m.primary) {
      frames.push_back(usable(m));
      wholes.push_back(m.frame);
    }
  }
  for (const MonitorInfo& m : monitors) {
    if (!m.primary) {
      frames.push_back(usable(m));
      wholes.push_back(m.frame);
    }
  }
  return ScreenSnapshot(std::move(frames), std::move(wholes));
}

std::vector<MonitorInfo> monitors(Display* display) {
  std::vector<MonitorInfo> result;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; i < count; ++i) {
      result.push_back(MonitorInfo{Rect(info[i].x, info[i].y, info[i].width, info[i].height), info[i].primary != 0});
    }
    if (info) XRRFreeMonitors(info);
  }
  if (result.empty()) {
    const int screen = DefaultScreen(display);
    result.push_back(MonitorInfo{Rect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)), true});
  }
  return result;
}

std::optional<Rect> workArea(Display* display) {
  const EwmhAtoms atoms = EwmhAtoms::intern(display);
  if (supportingWindowManager(display, atoms) == None) return std::nullopt;
  const Window root = DefaultRootWindow(display);
  auto areas = readLongProperty(display, root, atoms.netWorkarea, XA_CARDINAL);
  if (!areas || areas->size() < 4) return std::nullopt;
  std::size_t desktop = 0;
  if (auto current = readLongProperty(display, root, atoms.netCurrentDesktop, XA_CARDINAL); current && !current->empty()) {
    desktop = std::size_t((*current)[0]);
  }
  if (4 * desktop + 3 >= areas->size()) desktop = 0;
  const long* a = areas->data() + 4 * desktop;
  if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
  return Rect(double(a[0]), double(a[1]), double(a[2]), double(a[3]));
}

namespace {

std::optional<Strut> readStrut(Display* display, Window window, Atom partial, Atom plain) {
  if (auto values = readLongProperty(display, window, partial, XA_CARDINAL); values && values->size() >= 12) {
    const long* v = values->data();
    return Strut{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
  }
  if (auto values = readLongProperty(display, window, plain, XA_CARDINAL); values && values->size() >= 4) {
    const long* v = values->data();
    constexpr long kWhole = 1L << 30;
    return Strut{v[0], v[1], v[2], v[3], 0, kWhole, 0, kWhole, 0, kWhole, 0, kWhole};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Strut> dockStruts(Display* display) {
  const Atom partial = XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False);
  const Atom plain = XInternAtom(display, "_NET_WM_STRUT", False);
  std::vector<Strut> struts;
  // A dock is a top-level window, or the client inside a manager's frame.
  constexpr int kMaxDepth = 2;
  std::vector<std::pair<Window, int>> pending{{DefaultRootWindow(display), 0}};
  while (!pending.empty()) {
    auto [window, depth] = pending.back();
    pending.pop_back();
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) continue;
    XPtr<Window> owned(children);
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (auto strut = readStrut(display, children[i], partial, plain)) {
        struts.push_back(*strut);
      } else if (depth + 1 < kMaxDepth) {
        pending.emplace_back(children[i], depth + 1);
      }
    }
  }
  return struts;
}

ScreenSnapshot currentScreenSnapshot(Display* display) {
  const std::vector<MonitorInfo> list = monitors(display);
  const std::optional<Rect> area = workArea(display);
  if (area && list.size() == 1) return usableFrames(list, area);
  // Managers such as i3 publish no work area, and one work area cannot tell
  // several monitors apart; the docks still say what they reserve. Without
  // a manager nothing is reserved.
  const EwmhAtoms atoms = EwmhAtoms::intern(display);
  if (supportingWindowManager(display, atoms) == None) return usableFrames(list, std::nullopt);
  const int screen = DefaultScreen(display);
  const Size root{double(DisplayWidth(display, screen)), double(DisplayHeight(display, screen))};
  const std::vector<Strut> struts = dockStruts(display);
  return usableFrames(list, area, struts, root);
}

ScreenSnapshot currentScreenSnapshot(const std::string& displayName) {
  auto display = openDisplay(displayName);
  if (!display) return ScreenSnapshot::empty();
  return currentScreenSnapshot(display->get());
}

}  // namespace orvane
