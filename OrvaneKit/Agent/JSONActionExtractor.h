#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Actions/PlanningError.h"
#include "OrvaneKit/Agent/ComputerToolInput.h"

namespace orvane {

// Finds the action object in a free-text model reply.
struct JSONActionExtractor {
  // The first balanced top-level object, scanning user-perceived characters
  // (so a brace carrying a combining mark is not a brace) and skipping strings.
  static std::optional<std::string> firstJSONObject(std::string_view text);
  // The reply's first object as an action request; malformedToolOutput with a
  // one-line excerpt otherwise.
  static std::expected<ComputerToolInput, PlanningError> parse(std::string_view text);
  // Line feeds as ⏎, space separators and tabs trimmed at both ends, at most
  // `max` characters and "…" when cut.
  static std::string snippet(std::string_view text, std::size_t max);
};

}  // namespace orvane
