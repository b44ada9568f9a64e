#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OrvaneKit/Agent/CoordinateChain.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// One screen capture handed to a planner.
struct AgentObservation {
  std::optional<std::vector<std::uint8_t>> imageData;  // PNG bytes
  Size pixelSize;                                      // the image in pixels
  Rect displayBounds;                                  // the desktop area shown, in desktop points
  double scaleFactor = 1;                              // image pixels per desktop point
  std::optional<CoordinateChain> chain;                // set by a producer that cropped or rescaled

  bool operator==(const AgentObservation&) const = default;
};

}  // namespace orvane
