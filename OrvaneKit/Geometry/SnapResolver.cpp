#include "OrvaneKit/Geometry/SnapResolver.h"

namespace orvane {

namespace {

// Distance from a coordinate to an edge of the usable frame or of the monitor,
// whichever is nearer. A pointer on a panel lies beyond the usable edge.
double edgeDistance(double at, double usableEdge, double monitorEdge) {
  return std::min(std::abs(at - usableEdge), std::abs(at - monitorEdge));
}

}  // namespace

std::optional<SnapZone> SnapResolver::zone(Point cursor, const Rect& usable, const Rect& monitor) const {
  const double t = triggerThickness;
  if (!(t > 0) || enabledKinds.isEmpty()) return std::nullopt;
  if (!usable.contains(cursor) && !monitor.contains(cursor)) return std::nullopt;

  const bool nearLeft = edgeDistance(cursor.x, usable.minX(), monitor.minX()) <= t;
  const bool nearRight = edgeDistance(cursor.x, usable.maxX(), monitor.maxX()) <= t;
  const bool nearTop = edgeDistance(cursor.y, usable.minY(), monitor.minY()) <= t;
  const bool nearBottom = edgeDistance(cursor.y, usable.maxY(), monitor.maxY()) <= t;
  const bool halves = enabledKinds.contains(ZoneKind::halves);

  // Corners first, as quarters win over the halves that meet there.
  if (enabledKinds.contains(ZoneKind::quarters)) {
    if (nearTop) {
      if (nearLeft) return SnapZone::topLeft;
      if (nearRight) return SnapZone::topRight;
    } else if (nearBottom) {
      if (nearLeft) return SnapZone::bottomLeft;
      if (nearRight) return SnapZone::bottomRight;
      if (halves) return SnapZone::bottomHalf;
      return std::nullopt;
    }
  }

  // The top edge maximises when that family is on.
  if (nearTop && enabledKinds.contains(ZoneKind::maximize)) return SnapZone::maximize;

  if (!halves) return std::nullopt;
  if (nearLeft) return SnapZone::leftHalf;
  if (nearRight) return SnapZone::rightHalf;
  if (nearTop) return SnapZone::topHalf;
  if (nearBottom) return SnapZone::bottomHalf;
  return std::nullopt;
}

}  // namespace orvane
