#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// Which job a model does. Stored and coded by its raw value, equal to the case
// name:
//   speechToText  dictation
//   vision        window search's describe model
//   planner       the agent's planner model
//   grounding     the agent's target locator
enum class ModelModality { speechToText, vision, planner, grounding };

std::string_view toString(ModelModality modality);
// Exactly the four raw values; letter case counts.
template <>
std::optional<ModelModality> fromString<ModelModality>(std::string_view text);
// The four modalities in declaration order.
template <>
std::span<const ModelModality> allCases<ModelModality>();

}  // namespace orvane
