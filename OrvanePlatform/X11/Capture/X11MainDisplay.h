#pragma once

#include <optional>
#include <string>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The main display's bounds: the XRandR primary monitor, else the first one;
// nothing when the display cannot be opened. Its own short-lived connection
// (`displayName` empty: $DISPLAY), so any thread may ask. The backing scale
// comes from the UI toolkit (the QScreen device-pixel ratio).
std::optional<Rect> mainMonitorBounds(const std::string& displayName = {});

}  // namespace orvane
