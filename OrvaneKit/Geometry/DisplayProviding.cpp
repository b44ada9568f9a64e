#include "OrvaneKit/Geometry/DisplayProviding.h"

#include <cmath>

namespace orvane {

std::optional<Rect> displayFrameContaining(std::span<const Rect> frames, Point point) {
  for (const Rect& frame : frames) {
    if (frame.contains(point)) return frame;
  }
  // Outside every display: the one whose centre is nearest, the earlier on a tie.
  std::optional<Rect> nearest;
  double best = 0;
  for (const Rect& frame : frames) {
    double dx = frame.midX() - point.x;
    double dy = frame.midY() - point.y;
    double distance = std::hypot(dx, dy);
    if (!nearest || distance < best) {
      nearest = frame;
      best = distance;
    }
  }
  return nearest;
}

}  // namespace orvane
