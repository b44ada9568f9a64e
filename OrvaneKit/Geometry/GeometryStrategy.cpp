/*
 * Dispatches a drag to the WindowFrame function for the strategy held, always computing from the
 * starting frame and total displacement.
 */
#include "OrvaneKit/Geometry/GeometryStrategy.h"

namespace orvane {

Rect GeometryStrategy::frame(const Rect& start, Vector delta) const {
  struct Visitor {
    const Rect& start;
    Vector delta;
    Rect operator()(const ResizeBottomRight& s) const {
      return WindowFrame::resizedBottomRight(start, delta, s.minimumSize);
    }
    Rect operator()(const ResizeCorner& s) const {
      return WindowFrame::resized(start, s.corner, delta, s.minimumSize);
    }
    Rect operator()(const Move&) const { return WindowFrame::translated(start, delta); }
  };
  // std::visit needs an overload for every alternative, so a new strategy will not compile until
  // Visitor handles it.
  return std::visit(Visitor{start, delta}, value);
}

}  // namespace orvane
