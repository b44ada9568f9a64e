#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include "OrvaneKit/Config/SnapConfiguration.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/Geometry/ZoneKind.h"

namespace orvane {

// Picks the snap zone for a pointer position from how close it is to the display
// edges. Runs for every pointer move of a drag: a few comparisons, no allocation.
struct SnapResolver {
  ZoneKindSet enabledKinds;
  double triggerThickness = 0;  // never negative

  SnapResolver() = default;
  SnapResolver(ZoneKindSet kinds, double thickness)
      : enabledKinds(kinds), triggerThickness(thickness > 0 ? thickness : 0) {}
  // With snapping switched off the resolver is handed no zones at all.
  explicit SnapResolver(const SnapConfiguration& configuration)
      : SnapResolver(configuration.enabled ? configuration.zones : ZoneKindSet(),
                     configuration.triggerThickness) {}

  std::optional<SnapZone> zone(Point cursor, const Rect& display) const;

  bool operator==(const SnapResolver&) const = default;
};

}  // namespace orvane
