#pragma once

#include <span>
#include <string_view>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// A pointer displacement.
struct Vector {
  double dx = 0;
  double dy = 0;
  bool operator==(const Vector&) const = default;
};

// Pure rectangle arithmetic of a drag, in top-left points ("top" is the smaller y).
namespace WindowFrame {

// Listed in the order that breaks ties in `nearestCorner`.
enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

Rect translated(const Rect& frame, Vector delta);
// Origin stays; each side grows by the delta but not below the minimum.
Rect resizedBottomRight(const Rect& frame, Vector delta, Size minimumSize);
// The corner opposite `movingCorner` stays put; the window never flips past it.
Rect resized(const Rect& frame, Corner movingCorner, Vector delta, Size minimumSize);
// Ties go to the earlier corner in declaration order.
Corner nearestCorner(Point point, const Rect& frame);
Point point(Corner corner, const Rect& frame);

// A window of ours fitted into a screen's work area (`area`, in points):
// `wanted` and `minimum` are its content sizes, `decoration` what the window
// manager's border and title bar add. A side the area cannot hold is cut to
// what it holds, the minimum with it (a window larger than the area would
// start off its edge); the window is centred, its decoration included.
struct WorkAreaFit {
  Size minimum;  // the content's minimum, cut to the area
  Rect frame;    // origin: the decorated window's top-left; size: the content's
  bool operator==(const WorkAreaFit&) const = default;
};
WorkAreaFit fittedIntoWorkArea(Size wanted, Size minimum, const Rect& area, Size decoration);

}  // namespace WindowFrame

}  // namespace orvane
