#pragma once

#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// One per-axis affine step between two frames: (x * scale.dx + offset.x, y * scale.dy + offset.y).
struct PixelTransform {
  struct Vector {
    double dx = 1;
    double dy = 1;
    bool operator==(const Vector&) const = default;
  };

  Vector scale;
  Point offset;
  std::string label;

  bool operator==(const PixelTransform&) const = default;
};

// The steps from desktop points to a model's coordinates, first step first.
struct CoordinateChain {
  std::vector<PixelTransform> transforms;

  bool operator==(const CoordinateChain&) const = default;
};

}  // namespace orvane
