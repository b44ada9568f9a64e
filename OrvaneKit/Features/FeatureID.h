#pragma once

#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Accessibility/Permission.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// The application's capabilities, stored by their case names.
//   windowManager  the always-present window engine (no descriptor; run by the lifecycle)
//   speechToText   dictation
//   windowSearch   finding an open window from a description
//   agent          the computer-use agent
enum class FeatureID { windowManager, speechToText, windowSearch, agent };

std::string_view toString(FeatureID id);
// Exactly the four raw names; letter case counts.
template <>
std::optional<FeatureID> fromString<FeatureID>(std::string_view text);
template <>
std::span<const FeatureID> allCases<FeatureID>();

// The permissions a feature needs before it may run; every feature needs Accessibility.
std::set<Permission> requiredPermissions(FeatureID id);

// JSON form: the raw name as a bare string; any other text is an error.
nlohmann::json toJSON(FeatureID id);
std::expected<FeatureID, DecodeError> featureIDFromJSON(const nlohmann::json& json);

}  // namespace orvane
