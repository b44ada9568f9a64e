#pragma once

#include <optional>

#include "OrvaneKit/Geometry/GeometryStrategy.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/SideFraction.h"
#include "OrvaneKit/Geometry/SnapZone.h"

namespace orvane {

// What a drag starts from; every frame of the drag is computed from it. The
// display is not part of it: a window dragged onto another monitor snaps
// there, so each pointer position brings the display it lies on.
struct GestureStart {
  Point startCursor;
  Rect startFrame;
  GeometryStrategy strategy;
  double gap = 0;
  SideFraction sideFraction = SideFraction::half;
  bool operator==(const GestureStart&) const = default;
};

// One geometry write; `moveOnly` when the size is unchanged and only the position is written.
struct FramePlan {
  Rect frame;
  bool moveOnly = false;
  bool operator==(const FramePlan&) const = default;
};

// A pending snap target: what the preview shows and what a release commits.
struct ZonePreview {
  SnapZone zone = SnapZone::maximize;
  Rect frame;
  bool operator==(const ZonePreview&) const = default;
};

}  // namespace orvane
