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

}  // namespace

ScreenSnapshot usableFrames(std::span<const MonitorInfo> monitors, std::optional<Rect> workArea) {
  std::vector<Rect> frames;
  frames.reserve(monitors.size());
  auto usable = [&](const MonitorInfo& m) {
    if (workArea) {
      if (auto cut = intersection(m.frame, *workArea)) return *cut;
    }
    return m.frame;
  };
  for (const MonitorInfo& m : monitors) {
    if (m.primary) frames.push_back(usable(m));
  }
  for (const MonitorInfo& m : monitors) {
    if (!m.primary) frames.push_back(usable(m));
  }
  return ScreenSnapshot(std::move(frames));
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

ScreenSnapshot currentScreenSnapshot(Display* display) {
  const std::vector<MonitorInfo> list = monitors(display);
  return usableFrames(list, workArea(display));
}

ScreenSnapshot currentScreenSnapshot(const std::string& displayName) {
  auto display = openDisplay(displayName);
  if (!display) return ScreenSnapshot::empty();
  return currentScreenSnapshot(display->get());
}

}  // namespace orvane
