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

// The usable frame of each monitor: its frame cut to the window manager's work
// area (which leaves panels and docks out), or the whole frame when there is no
// work area or it misses the monitor. The primary monitor comes first, the
// others keep their order. Root coordinates are top-left global points already,
// so nothing is flipped, and X11 has no global menu bar to keep clear of.
ScreenSnapshot usableFrames(std::span<const MonitorInfo> monitors, std::optional<Rect> workArea);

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
