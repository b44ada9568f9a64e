#include "OrvaneKit/Geometry/SnapResolver.h"

namespace orvane {

std::optional<SnapZone> SnapResolver::zone(Point cursor, const Rect& display) const {
  const double t = triggerThickness;
  if (!(t > 0) || enabledKinds.isEmpty() || !display.contains(cursor)) return std::nullopt;

  const bool nearLeft = cursor.x - display.minX() <= t;
  const bool nearRight = display.maxX() - cursor.x <= t;
  const bool nearTop = cursor.y - display.minY() <= t;
  const bool nearBottom = display.maxY() - cursor.y <= t;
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
