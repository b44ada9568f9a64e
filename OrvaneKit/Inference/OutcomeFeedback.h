#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// The outcome of the agent's previous action, fed back to the planner.
struct OutcomeFeedback {
  std::string actionPreview;               // one-line description of the action
  bool executed = false;                   // whether it was carried out
  std::string note;                        // the executor's short note
  std::optional<bool> verified;            // the after-action check; absent when none ran
  std::optional<std::string> groundTruth;  // text read back at the target, when read

  nlohmann::json toJSON() const;
  static std::expected<OutcomeFeedback, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const OutcomeFeedback&) const = default;
};

}  // namespace orvane
