#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// The share of the display's width (left and right halves) or height (top and
// bottom halves) that a half zone covers.
enum class SideFraction { half, third, quarter };

constexpr double value(SideFraction fraction) {
  switch (fraction) {
    case SideFraction::half: return 0.5;
    case SideFraction::third: return 1.0 / 3.0;
    case SideFraction::quarter: return 0.25;
  }
  return 0.5;
}

std::string_view toString(SideFraction fraction);
template <>
std::optional<SideFraction> fromString<SideFraction>(std::string_view text);
template <>
std::span<const SideFraction> allCases<SideFraction>();

// JSON form: the raw name as a string; any other text is an error.
nlohmann::json toJSON(SideFraction fraction);
std::expected<SideFraction, DecodeError> sideFractionFromJSON(const nlohmann::json& json);

}  // namespace orvane
