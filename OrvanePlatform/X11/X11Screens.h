#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"
#include "OrvanePlatform/X11/X11Types.h"

namespace orvane {

// One monitor as XRandR lists it, in root coordinates.
struct MonitorInfo {
  Rect frame;
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// The space a dock or panel reserves at the edges of the root window
// (_NET_WM_STRUT_PARTIAL): how far in from each edge, and along which stretch
// of that edge. _NET_WM_STRUT alone reserves the whole length of each edge.
struct Strut {
  long left = 0, right = 0, top = 0, bottom = 0;
  long leftStartY = 0, leftEndY = 0, rightStartY = 0, rightEndY = 0;
  long topStartX = 0, topEndX = 0, bottomStartX = 0, bottomEndX = 0;
  bool operator==(const Strut&) const = default;
};

// The usable frame of each monitor. A single monitor is cut to the window
// manager's work area (which leaves panels and docks out); without a work
// area, and always when there are several monitors, each is cut by the struts
// of the docks that reach it (on a root of `rootSize`), and by the work area
// only along a root edge where it reserves more than any strut (a panel the
// manager draws itself). The whole frame when nothing is left of it. The primary monitor comes first, the others keep
// their order; the snapshot keeps each monitor's whole frame beside its usable
// one. Root coordinates are top-left global points already, so nothing is
// flipped, and X11 has no global menu bar to keep clear of.
ScreenSnapshot usableFrames(std::span<const MonitorInfo> monitors, std::optional<Rect> workArea,
                            std::span<const Strut> struts = {}, Size rootSize = {});

// The struts of the mapped dock windows (and any other top-level window or
// client that reserves some), for window managers that publish no work area.
std::vector<Strut> dockStruts(Display* display);

// The monitors of the display: XRandR 1.5 monitors when the server has them,
// else the whole screen as one monitor.
std::vector<MonitorInfo> monitors(Display* display);

// The current desktop's _NET_WORKAREA, only while an EWMH window manager runs.
std::optional<Rect> workArea(Display* display);

// The display geometry now, read through `display`. Any thread that owns the
// connection.
ScreenSnapshot currentScreenSnapshot(Display* display);

// The same through a short-lived connection of its own (empty: $DISPLAY); empty
// when the display cannot be opened. Any thread.
ScreenSnapshot currentScreenSnapshot(const std::string& displayName = {});

}  // namespace orvane
