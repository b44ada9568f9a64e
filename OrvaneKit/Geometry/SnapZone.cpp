/*
 * Holds the names and families of the snap zones and computes the rectangle each one covers. One
 * table, indexed by the enum value, feeds the name, token, label and kind lookups as well as both
 * parsers, so these agree. The frame calculation is separate: it first shrinks the display by the
 * gap, then divides what is left.
 */
#include "OrvaneKit/Geometry/SnapZone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

struct ZoneNames {
  SnapZone zone;
  std::string_view rawValue;
  std::string_view token;
  std::string_view previewLabel;
  ZoneKind kind;
};

// Rows must stand in the enum's declaration order, because names() uses the zone's value as the
// index.
constexpr std::array<ZoneNames, 10> kZones{{
    {SnapZone::leftHalf, "leftHalf", "left_half", "left half", ZoneKind::halves},
    {SnapZone::rightHalf, "rightHalf", "right_half", "right half", ZoneKind::halves},
    {SnapZone::topHalf, "topHalf", "top_half", "top half", ZoneKind::halves},
    {SnapZone::bottomHalf, "bottomHalf", "bottom_half", "bottom half", ZoneKind::halves},
    {SnapZone::topLeft, "topLeft", "top_left", "top-left quarter", ZoneKind::quarters},
    {SnapZone::topRight, "topRight", "top_right", "top-right quarter", ZoneKind::quarters},
    {SnapZone::bottomLeft, "bottomLeft", "bottom_left", "bottom-left quarter", ZoneKind::quarters},
    {SnapZone::bottomRight, "bottomRight", "bottom_right", "bottom-right quarter", ZoneKind::quarters},
    {SnapZone::maximize, "maximize", "maximize", "maximize", ZoneKind::maximize},
    {SnapZone::center, "center", "center", "center", ZoneKind::center},
}};

constexpr std::array<SnapZone, 10> kAllZones{
    SnapZone::leftHalf, SnapZone::rightHalf,  SnapZone::topHalf,     SnapZone::bottomHalf, SnapZone::topLeft,
    SnapZone::topRight, SnapZone::bottomLeft, SnapZone::bottomRight, SnapZone::maximize,   SnapZone::center,
};

const ZoneNames& names(SnapZone zone) {
  // A value outside the enum, negative ones included since they convert to huge indices, reads the
  // last row instead of running past the table.
  auto index = static_cast<std::size_t>(zone);
  return kZones[index < kZones.size() ? index : kZones.size() - 1];
}

struct Alias {
  std::string_view text;
  SnapZone zone;
};

// Texts are compared after normalising, so an entry must be lower case with underscores for blanks
// or it never matches.
constexpr std::array<Alias, 8> kAliases{{
    {"left", SnapZone::leftHalf},
    {"right", SnapZone::rightHalf},
    {"top", SnapZone::topHalf},
    {"bottom", SnapZone::bottomHalf},
    {"full", SnapZone::maximize},
    {"fullscreen", SnapZone::maximize},
    {"max", SnapZone::maximize},
    {"fill", SnapZone::maximize},
}};

// A gap or size that is not a number counts as 0.
double nonNegative(double v) {
  return std::isnan(v) || v < 0 ? 0 : v;
}

}  // namespace

std::string_view toString(SnapZone zone) {
  return names(zone).rawValue;
}

template <>
std::optional<SnapZone> fromString<SnapZone>(std::string_view text) {
  for (const ZoneNames& z : kZones) {
    if (z.rawValue == text) return z.zone;
  }
  return std::nullopt;
}

template <>
std::span<const SnapZone> allCases<SnapZone>() {
  return kAllZones;
}

std::string_view token(SnapZone zone) {
  return names(zone).token;
}
std::string_view previewLabel(SnapZone zone) {
  return names(zone).previewLabel;
}
ZoneKind kind(SnapZone zone) {
  return names(zone).kind;
}

std::optional<SnapZone> snapZoneFromToken(std::string_view text) {
  // " Top-Left " becomes "top_left" and matches a token; "leftHalf" becomes "lefthalf" and matches
  // the lower-cased raw value.
  std::string normalized = asciiLowercased(trimWhitespaceAndNewlines(text));
  std::replace(normalized.begin(), normalized.end(), '-', '_');
  std::replace(normalized.begin(), normalized.end(), ' ', '_');

  for (const ZoneNames& z : kZones) {
    if (normalized == z.token || normalized == asciiLowercased(z.rawValue)) return z.zone;
  }
  for (const Alias& a : kAliases) {
    if (normalized == a.text) return a.zone;
  }
  return std::nullopt;
}

Rect frame(SnapZone zone, const Rect& display, Size windowSize, double gap, SideFraction sideFraction) {
  // The gap keeps windows off the display edges only, and never squeezes the
  // smaller side below 2 points.
  double shorter = std::min(display.width(), display.height());
  // On a 1000 by 600 display a gap of 10 is used as it is, leaving 980 by 580; a gap of 400 is cut
  // to 299, leaving a height of 2. A side under 2 points gets no inset at all.
  double inset = std::min(nonNegative(gap), nonNegative(shorter / 2 - 1));
  Rect s(display.minX() + inset, display.minY() + inset, display.width() - 2 * inset,
         display.height() - 2 * inset);

  double w = s.width();
  double h = s.height();
  double f = value(sideFraction);
  switch (zone) {
    case SnapZone::leftHalf: return {s.minX(), s.minY(), w * f, h};
    // Measured back from the far edge, so the window stays flush with it at any fraction: 980 wide
    // from x 10, a third starts at about 663.3 and ends at 990.
    case SnapZone::rightHalf: return {s.maxX() - w * f, s.minY(), w * f, h};
    case SnapZone::topHalf: return {s.minX(), s.minY(), w, h * f};
    case SnapZone::bottomHalf: return {s.minX(), s.maxY() - h * f, w, h * f};
    // Quarters halve both sides and ignore sideFraction, which applies to the half zones alone.
    case SnapZone::topLeft: return {s.minX(), s.minY(), w / 2, h / 2};
    case SnapZone::topRight: return {s.minX() + w / 2, s.minY(), w / 2, h / 2};
    case SnapZone::bottomLeft: return {s.minX(), s.minY() + h / 2, w / 2, h / 2};
    case SnapZone::bottomRight: return {s.minX() + w / 2, s.minY() + h / 2, w / 2, h / 2};
    case SnapZone::maximize: return s;
    // The one zone that uses the window's own size, cut to the inset area: 400 by 300 in the 980
    // by 580 area at (10, 10) lands at (300, 150).
    case SnapZone::center: {
      double cw = std::min(w, nonNegative(windowSize.width));
      double ch = std::min(h, nonNegative(windowSize.height));
      return {s.midX() - cw / 2, s.midY() - ch / 2, cw, ch};
    }
  }
  return s;
}

}  // namespace orvane
