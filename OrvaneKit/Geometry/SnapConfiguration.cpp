/*
 * Reads the snap settings from JSON, writes them back and clamps their distances. Decoding starts
 * from the defaults and overwrites a field only when its key holds a usable value, so a partial
 * object is enough. Range limits are a separate step: a caller that needs them calls validated()
 * on the decoded result.
 */
#include "OrvaneKit/Geometry/SnapConfiguration.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

double clamped(double value, double upper) {
  // NaN is tested by name because it fails both comparisons and would pass through unchanged. With
  // an upper limit of 400, -5 gives 0 and 450 gives 400.
  if (std::isnan(value) || value < 0) return 0;
  return value > upper ? upper : value;
}

// A present, non-null number; nothing when absent or null; an error for any other type.
std::expected<std::optional<double>, DecodeError> optionalNumber(const nlohmann::json& json,
                                                                 const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::optional<double>();
  if (!it->is_number())
    return std::unexpected(DecodeError::typeMismatch(std::string("snap: \"") + key + "\" must be a number"));
  return std::optional<double>(it->get<double>());
}

}  // namespace

SnapConfiguration SnapConfiguration::validated() const {
  SnapConfiguration copy = *this;
  copy.triggerThickness = clamped(triggerThickness, maximumTriggerThickness);
  copy.gap = clamped(gap, maximumGap);
  return copy;
}

std::expected<SnapConfiguration, DecodeError> SnapConfiguration::fromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(DecodeError::typeMismatch("snap: expected an object"));
  SnapConfiguration result;

  if (auto it = json.find("enabled"); it != json.end() && !it->is_null()) {
    if (!it->is_boolean())
      return std::unexpected(DecodeError::typeMismatch("snap: \"enabled\" must be a Boolean"));
    result.enabled = it->get<bool>();
  }

  // Anything but an array of strings keeps the default; unknown names are dropped.
  if (auto it = json.find("zones"); it != json.end() && it->is_array()) {
    bool allStrings = true;
    for (const auto& entry : *it) allStrings = allStrings && entry.is_string();
    if (allStrings) {
      ZoneKindSet zones;
      for (const auto& entry : *it) {
        if (auto kind = fromString<ZoneKind>(asciiLowercased(entry.get_ref<const std::string&>())))
          zones.insert(*kind);
      }
      // An empty array, or one with only unknown names, therefore switches every zone off instead
      // of keeping the default.
      result.zones = zones;
    }
  }

  auto thickness = optionalNumber(json, "triggerThickness");
  if (!thickness) return std::unexpected(thickness.error());
  // The outer level carries the error, the inner one whether a number was given; without one the
  // default stays.
  if (*thickness) result.triggerThickness = **thickness;

  auto gap = optionalNumber(json, "gap");
  if (!gap) return std::unexpected(gap.error());
  if (*gap) result.gap = **gap;

  // Unlike sideFractionFromJSON, a wrong type or unknown name is passed over and the default kept.
  if (auto it = json.find("sideFraction"); it != json.end() && it->is_string()) {
    if (auto fraction = fromString<SideFraction>(it->get_ref<const std::string&>()))
      result.sideFraction = *fraction;
  }
  return result;
}

nlohmann::json SnapConfiguration::toJSON() const {
  // Created as an array so that an empty set is written as [] and not null, which fromJSON would
  // skip, bringing all zones back.
  nlohmann::json zoneNames = nlohmann::json::array();
  for (ZoneKind kind : zones.members()) zoneNames.push_back(std::string(toString(kind)));
  return nlohmann::json{
      {"enabled", enabled},
      {"zones", std::move(zoneNames)},
      {"triggerThickness", triggerThickness},
      {"gap", gap},
      {"sideFraction", std::string(toString(sideFraction))},
  };
}

}  // namespace orvane
