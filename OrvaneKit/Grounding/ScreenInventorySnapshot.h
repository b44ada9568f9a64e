#pragma once

#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Grounding/ScreenInventoryItem.h"

namespace orvane {

// One complete inventory. Item number n is the n-th entry of `items`.
struct ScreenInventorySnapshot {
  std::string profileID;
  std::string profileName;
  Size pixelSize;      // covered area in pixels
  Rect displayBounds;  // covered area in desktop points
  double scaleFactor = 1;  // pixels per point
  std::vector<ScreenInventoryItem> items;

  bool operator==(const ScreenInventorySnapshot&) const = default;
};

}  // namespace orvane
