#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Agent/PlannerConfiguration.h"
#include "OrvaneKit/Agent/SafetyPolicy.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/FeatureConfiguration.h"

namespace orvane {

// The "agent" section: whether the computer-use agent runs, the policy every
// action passes and the planner settings.
struct AgentConfiguration {
  bool enabled = false;
  SafetyPolicy policy;  // dry run, every action confirmed, no application allowed
  VLMPlannerConfiguration vlmPlanner;

  static const AgentConfiguration& defaultValue();

  // The policy and the planner validated; `enabled` as it is.
  AgentConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  // Only a non-Boolean "enabled" (or a value that is not an object) fails the
  // section. A policy or planner that cannot be read keeps its default; one
  // that is read is validated at once.
  static std::expected<AgentConfiguration, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const AgentConfiguration&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::AgentConfiguration> {
  std::size_t operator()(const orvane::AgentConfiguration& configuration) const noexcept;
};

static_assert(orvane::FeatureConfiguration<orvane::AgentConfiguration>);
