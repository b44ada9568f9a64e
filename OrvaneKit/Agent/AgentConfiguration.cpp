/*
 * Reads, corrects, writes and hashes the agent section. Reading starts from the member defaults
 * and overwrites them key by key, so whatever is skipped keeps its default.
 */
#include "OrvaneKit/Agent/AgentConfiguration.h"

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {

const AgentConfiguration& AgentConfiguration::defaultValue() {
  // Built once on the first call, even with several threads calling, and the reference stays valid
  // until the program's static objects are destroyed.
  static const AgentConfiguration value{};
  return value;
}

AgentConfiguration AgentConfiguration::validated() const {
  // Works on a copy, which lets isValid() compare the result with the untouched original.
  AgentConfiguration copy = *this;
  copy.policy = policy.validated();
  copy.vlmPlanner = vlmPlanner.validated();
  return copy;
}

std::expected<AgentConfiguration, DecodeError> AgentConfiguration::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "agent"); !ok) return std::unexpected(ok.error());
  AgentConfiguration agent;
  // Returns before the policy and planner are read, so a failed section never yields a half-filled
  // configuration.
  if (auto ok = strict(json, "enabled", agent.enabled, readBool); !ok) return std::unexpected(ok.error());
  // A bad policy costs only the policy, a bad planner only the planner.
  lenient(json, "policy", agent.policy, [](const Json& value, std::string_view) {
    auto policy = SafetyPolicy::fromJSON(value);
    // Only a successful read is validated; an error is passed on as it is, for lenient to handle.
    if (policy) *policy = policy->validated();
    return policy;
  });
  lenient(json, "vlmPlanner", agent.vlmPlanner, [](const Json& value, std::string_view) {
    auto planner = VLMPlannerConfiguration::fromJSON(value);
    if (planner) *planner = planner->validated();
    return planner;
  });
  return agent;
}

nlohmann::json AgentConfiguration::toJSON() const {
  return nlohmann::json{
      {"enabled", enabled}, {"policy", policy.toJSON()}, {"vlmPlanner", vlmPlanner.toJSON()}};
}

}  // namespace orvane

// Covers the same three members as operator==, so equal configurations hash equally. Never mix in
// anything that equality ignores.
std::size_t std::hash<orvane::AgentConfiguration>::operator()(
    const orvane::AgentConfiguration& c) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = std::hash<bool>{}(c.enabled);
  hashCombine(seed, std::hash<orvane::SafetyPolicy>{}(c.policy));
  hashCombine(seed, std::hash<orvane::VLMPlannerConfiguration>{}(c.vlmPlanner));
  return seed;
}
