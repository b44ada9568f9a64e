#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// Which window corner a resize drags.
//   bottomRight    the bottom-right corner follows the pointer
//   nearestCorner  the corner nearest the pointer when the drag begins follows it
enum class Anchor { bottomRight, nearestCorner };

std::string_view toString(Anchor anchor);
template <>
std::optional<Anchor> fromString<Anchor>(std::string_view text);
template <>
std::span<const Anchor> allCases<Anchor>();

// JSON form: the raw name as a string, case-sensitive.
nlohmann::json toJSON(Anchor anchor);
std::expected<Anchor, DecodeError> anchorFromJSON(const nlohmann::json& json);

}  // namespace orvane
