#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OrvaneKit/Actions/CoordinateChain.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// One screen capture handed to a planner.
struct AgentObservation {
  std::optional<std::vector<std::uint8_t>> imageData;  // PNG bytes
  Size pixelSize;                                      // the image in pixels
  Rect displayBounds;                                  // the desktop area shown, in desktop points
  double scaleFactor = 1;                              // image pixels per desktop point
  std::optional<CoordinateChain> chain;                // set by a producer that cropped or rescaled

  // No image, 1000 × 1000 pixels over a 1000 × 1000 display at (0, 0), scale 1.
  static AgentObservation testStub() { return {std::nullopt, {1000, 1000}, {{0, 0}, {1000, 1000}}, 1, std::nullopt}; }

  bool operator==(const AgentObservation&) const = default;
};

}  // namespace orvane
