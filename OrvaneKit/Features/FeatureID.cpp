/*
 * Ties each feature to its text name, its JSON form and the permissions it needs. toString holds
 * the names, and fromString finds a feature by comparing the text with toString's output for each
 * entry of one table. The JSON functions go through these two, so reading and writing share one
 * spelling.
 */
#include "OrvaneKit/Features/FeatureID.h"

#include <array>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

// A new feature must be added here too: toString could write its name, but fromString and allCases
// see only this table, so its JSON would not read back.
constexpr std::array featureIDs = {
    FeatureID::windowManager,
    FeatureID::speechToText,
    FeatureID::windowSearch,
    FeatureID::agent,
};

}  // namespace

std::string_view toString(FeatureID id) {
  switch (id) {
    case FeatureID::windowManager: return "windowManager";
    case FeatureID::speechToText: return "speechToText";
    case FeatureID::windowSearch: return "windowSearch";
    case FeatureID::agent: return "agent";
  }
  // Reached only by a value outside the four enumerators.
  return "windowManager";
}

template <>
std::optional<FeatureID> fromString<FeatureID>(std::string_view text) {
  for (auto id : featureIDs) {
    if (toString(id) == text) return id;
  }
  return std::nullopt;
}

template <>
std::span<const FeatureID> allCases<FeatureID>() {
  return featureIDs;
}

std::set<Permission> requiredPermissions(FeatureID id) {
  switch (id) {
    case FeatureID::windowManager: return {Permission::accessibility};
    case FeatureID::speechToText: return {Permission::accessibility, Permission::microphone};
    case FeatureID::windowSearch:
    case FeatureID::agent: return {Permission::accessibility, Permission::screenRecording};
  }
  return {Permission::accessibility};
}

nlohmann::json toJSON(FeatureID id) { return std::string(toString(id)); }

std::expected<FeatureID, DecodeError> featureIDFromJSON(const nlohmann::json& json) {
  if (!json.is_string()) return std::unexpected(DecodeError::typeMismatch("feature id must be a string"));
  // get_ref throws when the value has another type, so the string check has to come first.
  const auto& text = json.get_ref<const std::string&>();
  if (auto id = fromString<FeatureID>(text)) return *id;
  return std::unexpected(DecodeError::dataCorrupted("unknown feature id \"" + text + "\""));
}

}  // namespace orvane
