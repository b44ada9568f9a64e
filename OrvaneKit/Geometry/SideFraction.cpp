/*
 * Maps the side fractions to names and back, for text and for JSON. toString holds the names, and
 * parsing compares the text with its result for each listed fraction, so both directions share one
 * spelling.
 */
#include "OrvaneKit/Geometry/SideFraction.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {
// Both parsing and allCases read this list: a fraction left out of it could be written but not
// read back.
constexpr std::array<SideFraction, 3> kFractions{SideFraction::half, SideFraction::third,
                                                 SideFraction::quarter};
}

std::string_view toString(SideFraction fraction) {
  switch (fraction) {
    case SideFraction::half: return "half";
    case SideFraction::third: return "third";
    case SideFraction::quarter: return "quarter";
  }
  return "half";
}

template <>
std::optional<SideFraction> fromString<SideFraction>(std::string_view text) {
  for (SideFraction f : kFractions) {
    if (toString(f) == text) return f;
  }
  return std::nullopt;
}

template <>
std::span<const SideFraction> allCases<SideFraction>() {
  return kFractions;
}

nlohmann::json toJSON(SideFraction fraction) {
  return std::string(toString(fraction));
}

std::expected<SideFraction, DecodeError> sideFractionFromJSON(const nlohmann::json& json) {
  if (!json.is_string())
    return std::unexpected(DecodeError::typeMismatch("side fraction: expected a string"));
  // The reference is safe to take only after the string check, as get_ref throws on another type.
  const auto& text = json.get_ref<const std::string&>();
  if (auto fraction = fromString<SideFraction>(text)) return *fraction;
  return std::unexpected(DecodeError::dataCorrupted("side fraction: unknown value \"" + text + "\""));
}

}  // namespace orvane
