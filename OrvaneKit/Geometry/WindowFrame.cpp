/*
 * Computes the frames of a window being moved, resized or fitted into a work area, without keeping
 * any state. Resizing is built on corners: point() turns a corner into coordinates, and the
 * opposite one serves as the fixed anchor. Minimum sizes are applied before the origin is derived,
 * so the anchored edges hold still when a side stops shrinking.
 */
#include "OrvaneKit/Geometry/WindowFrame.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::WindowFrame {
namespace {

// The larger of the minimum and the proposed side; a proposal that is not a
// number gives the minimum.
double atLeast(double minimum, double proposed) {
  return std::isnan(proposed) || proposed < minimum ? minimum : proposed;
}

Corner opposite(Corner corner) {
  switch (corner) {
    case Corner::topLeft: return Corner::bottomRight;
    case Corner::topRight: return Corner::bottomLeft;
    case Corner::bottomLeft: return Corner::topRight;
    case Corner::bottomRight: return Corner::topLeft;
  }
  return Corner::topLeft;
}

}  // namespace

Rect translated(const Rect& frame, Vector delta) {
  return {frame.origin.x + delta.dx, frame.origin.y + delta.dy, frame.size.width, frame.size.height};
}

Rect resizedBottomRight(const Rect& frame, Vector delta, Size minimumSize) {
  return {frame.origin.x, frame.origin.y, atLeast(minimumSize.width, frame.size.width + delta.dx),
          atLeast(minimumSize.height, frame.size.height + delta.dy)};
}

// Dragging the top-left corner of a 400 by 300 frame at (100, 100) by (350, 50), minimum 200 by
// 100: the anchor is (500, 400), the width 50 is raised to 200, the height is 250, and the origin
// becomes (300, 150).
Rect resized(const Rect& frame, Corner movingCorner, Vector delta, Size minimumSize) {
  const Point moving = point(movingCorner, frame);
  const Point anchor = point(opposite(movingCorner), frame);
  const double sx = moving.x >= anchor.x ? 1 : -1;
  const double sy = moving.y >= anchor.y ? 1 : -1;
  // Measured away from the anchor, so dragging past it stops at the minimum
  // instead of flipping the window.
  const double width = atLeast(minimumSize.width, (moving.x + delta.dx - anchor.x) * sx);
  const double height = atLeast(minimumSize.height, (moving.y + delta.dy - anchor.y) * sy);
  const double x = sx > 0 ? anchor.x : anchor.x - width;
  const double y = sy > 0 ? anchor.y : anchor.y - height;
  return {x, y, width, height};
}

Corner nearestCorner(Point p, const Rect& frame) {
  constexpr std::array<Corner, 4> order{Corner::topLeft, Corner::topRight, Corner::bottomLeft,
                                        Corner::bottomRight};
  Corner best = order[0];
  double bestDistance = 0;
  // Makes the first corner count whatever its distance, as none could be strictly below the
  // initial 0.
  bool first = true;
  for (Corner c : order) {
    Point q = point(c, frame);
    double dx = q.x - p.x;
    double dy = q.y - p.y;
    double distance = dx * dx + dy * dy;
    // Strictly smaller only, so ties stay with the earlier corner.
    if (first || distance < bestDistance) {
      best = c;
      bestDistance = distance;
      first = false;
    }
  }
  return best;
}

Point point(Corner corner, const Rect& frame) {
  switch (corner) {
    case Corner::topLeft: return {frame.minX(), frame.minY()};
    case Corner::topRight: return {frame.maxX(), frame.minY()};
    case Corner::bottomLeft: return {frame.minX(), frame.maxY()};
    case Corner::bottomRight: return {frame.maxX(), frame.maxY()};
  }
  return {frame.minX(), frame.minY()};
}

WorkAreaFit fittedIntoWorkArea(Size wanted, Size minimum, const Rect& area, Size decoration) {
  const Rect usable = area.standardized();
  // Kept at 1 or more, so a decoration larger than the area still leaves a positive size.
  const double roomWidth = std::max(1.0, usable.width() - decoration.width);
  const double roomHeight = std::max(1.0, usable.height() - decoration.height);
  WorkAreaFit fit;
  // Cut before the size is chosen, so that raising the size to the minimum cannot exceed the room.
  fit.minimum = {std::min(minimum.width, roomWidth), std::min(minimum.height, roomHeight)};
  const double width = std::max(std::min(wanted.width, roomWidth), fit.minimum.width);
  const double height = std::max(std::min(wanted.height, roomHeight), fit.minimum.height);
  // Never negative, so a window that still does not fit overhangs the far edge and not the near
  // one. With an 800 wide area, decoration 2 and width 798, the offset is 0.
  const double x = usable.minX() + std::max(0.0, (usable.width() - width - decoration.width) / 2);
  const double y = usable.minY() + std::max(0.0, (usable.height() - height - decoration.height) / 2);
  fit.frame = Rect(std::floor(x), std::floor(y), width, height);
  return fit;
}

}  // namespace orvane::WindowFrame
