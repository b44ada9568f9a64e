#pragma once

#include <expected>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Geometry/SideFraction.h"
#include "OrvaneKit/Geometry/ZoneKind.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// The "snap" section of the configuration: whether and where a moved window snaps.
struct SnapConfiguration {
  static constexpr double maximumTriggerThickness = 400;
  static constexpr double maximumGap = 200;

  bool enabled = true;
  ZoneKindSet zones = ZoneKindSet::all();
  // Depth of the band along the display edges in which the pointer picks a zone.
  double triggerThickness = 60;
  // Margin between a snapped window and the display edges.
  double gap = 0;
  SideFraction sideFraction = SideFraction::half;

  static SnapConfiguration defaultValue() { return {}; }

  // Both distances clamped to their ranges; a value that is not a number becomes 0.
  SnapConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  // Lenient key by key, except that a wrong-typed "enabled", "triggerThickness" or
  // "gap" fails the whole section. Decoding does not clamp.
  static std::expected<SnapConfiguration, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const SnapConfiguration&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::SnapConfiguration> {
  std::size_t operator()(const orvane::SnapConfiguration& c) const noexcept {
    std::size_t h = std::hash<bool>{}(c.enabled);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<unsigned>{}(c.zones.rawBits()));
    mix(std::hash<double>{}(c.triggerThickness));
    mix(std::hash<double>{}(c.gap));
    mix(std::hash<orvane::SideFraction>{}(c.sideFraction));
    return h;
  }
};
