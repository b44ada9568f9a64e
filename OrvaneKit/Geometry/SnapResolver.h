#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/SnapConfiguration.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/Geometry/ZoneKind.h"

namespace orvane {

// Picks the snap zone for a pointer position from how close it is to the display
// edges. Runs for every pointer move of a drag: a few comparisons, no allocation.
//
// A person snaps by throwing the pointer at the edge of the monitor, which is
// where panels and docks sit, outside the usable frame. So the pointer may be
// anywhere on the monitor, and an edge counts as near when the pointer is near
// that edge of the monitor or of the usable frame, whichever is nearer. The
// zones themselves are laid out in the usable frame.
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

  // `display` is the usable frame; the pointer must lie inside it.
  std::optional<SnapZone> zone(Point cursor, const Rect& display) const { return zone(cursor, display, display); }
  // `usable` is the part of `monitor` the window manager leaves to windows;
  // the pointer must lie on the monitor (or in the usable frame).
  std::optional<SnapZone> zone(Point cursor, const Rect& usable, const Rect& monitor) const;

  bool operator==(const SnapResolver&) const = default;
};

}  // namespace orvane
