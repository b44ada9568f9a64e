#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/SideFraction.h"
#include "OrvaneKit/Geometry/ZoneKind.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// The ten places a window can be snapped to. The resolver never yields `center`;
// it is reached by spoken command and by the agent only.
enum class SnapZone {
  leftHalf,
  rightHalf,
  topHalf,
  bottomHalf,
  topLeft,
  topRight,
  bottomLeft,
  bottomRight,
  maximize,
  center,
};

// The raw value: the camel-case case name ("leftHalf").
std::string_view toString(SnapZone zone);
// Exactly the ten raw values, letter case counting.
template <>
std::optional<SnapZone> fromString<SnapZone>(std::string_view text);
template <>
std::span<const SnapZone> allCases<SnapZone>();

// Snake-case name used in tool calls and spoken commands ("left_half").
std::string_view token(SnapZone zone);
// Lower-case label for texts shown to the user ("top-left quarter").
std::string_view previewLabel(SnapZone zone);
ZoneKind kind(SnapZone zone);

// Lenient parser for spoken and tool-call tokens: case, surrounding blanks and
// hyphens or blanks between words do not matter; a few aliases ("left", "full").
std::optional<SnapZone> snapZoneFromToken(std::string_view text);

// The frame of `zone` on a display's usable rectangle, inset by `gap`.
Rect frame(SnapZone zone, const Rect& display, Size windowSize, double gap, SideFraction sideFraction);

}  // namespace orvane
