#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// What an adapter carries from one turn to the next.
struct TurnState {
  std::vector<std::string> history;

  static TurnState empty() { return {}; }

  nlohmann::json toJSON() const;
  static std::expected<TurnState, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const TurnState&) const = default;
};

}  // namespace orvane
