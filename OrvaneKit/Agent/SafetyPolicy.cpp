/*
 * Turns the agent's safety rules into text, JSON and hash values and back, and builds the limited
 * policy for an action the user has already approved. The enum names written by toString are the
 * ones fromString accepts, because parsing compares against toString's own output. Reading JSON
 * checks structure and types but keeps numbers as they are; bringing them into range is left to
 * validated(), which the safety gate applies to each policy it takes.
 */
#include "OrvaneKit/Agent/SafetyPolicy.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

// Both parsing and allCases read this list, so a mode left out here cannot be parsed even if
// toString names it.
constexpr std::array kModes{ExecutionMode::dryRun, ExecutionMode::confirmEach,
                            ExecutionMode::autoExecuteBenign};
constexpr std::array kConfirmations{ConfirmationPolicy::everyAction, ConfirmationPolicy::destructiveOnly,
                                    ConfirmationPolicy::never};

}  // namespace

std::string_view toString(ExecutionMode mode) {
  switch (mode) {
    case ExecutionMode::dryRun: return "dryRun";
    case ExecutionMode::confirmEach: return "confirmEach";
    case ExecutionMode::autoExecuteBenign: return "autoExecuteBenign";
  }
  // Reached only by a value outside the enumerators, which is then named as the mode that executes
  // nothing.
  return "dryRun";
}

template <>
std::optional<ExecutionMode> fromString<ExecutionMode>(std::string_view text) {
  for (ExecutionMode mode : kModes) {
    // The match is exact and case-sensitive: "dryrun" gives nothing.
    if (toString(mode) == text) return mode;
  }
  return std::nullopt;
}

template <>
std::span<const ExecutionMode> allCases<ExecutionMode>() {
  // The span stays valid for the whole program because the array has static storage.
  return kModes;
}

std::string_view toString(ConfirmationPolicy policy) {
  switch (policy) {
    case ConfirmationPolicy::everyAction: return "everyAction";
    case ConfirmationPolicy::destructiveOnly: return "destructiveOnly";
    case ConfirmationPolicy::never: return "never";
  }
  return "everyAction";
}

template <>
std::optional<ConfirmationPolicy> fromString<ConfirmationPolicy>(std::string_view text) {
  for (ConfirmationPolicy policy : kConfirmations) {
    if (toString(policy) == text) return policy;
  }
  return std::nullopt;
}

template <>
std::span<const ConfirmationPolicy> allCases<ConfirmationPolicy>() {
  return kConfirmations;
}

const SafetyPolicy& SafetyPolicy::defaultValue() {
  static const SafetyPolicy policy{};
  return policy;
}

SafetyPolicy SafetyPolicy::validated() const {
  SafetyPolicy copy = *this;
  // A limit of 500 becomes 200 and 0 becomes 1; fields other than the two numbers are copied
  // unchanged.
  copy.maxStepsPerGoal = std::clamp(maxStepsPerGoal, minimumStepsPerGoal, maximumStepsPerGoal);
  copy.minInterActionMs = std::clamp(minInterActionMs, minimumInterActionMs, maximumInterActionMs);
  return copy;
}

SafetyPolicy SafetyPolicy::userConfirmedLive(const std::optional<std::string>& ownBundleID,
                                             const std::optional<std::string>& frontmostBundleID,
                                             const std::vector<std::optional<std::string>>& targetOwners) {
  SafetyPolicy policy;
  policy.mode = ExecutionMode::autoExecuteBenign;
  // The user has already agreed, so a benign action must not prompt a second time.
  policy.confirmation = ConfirmationPolicy::destructiveOnly;
  if (ownBundleID) policy.allowedBundleIDs.insert(*ownBundleID);
  if (frontmostBundleID) policy.allowedBundleIDs.insert(*frontmostBundleID);
  for (const auto& owner : targetOwners) {
    // Unknown owners add nothing to the allowlist, so the gate still refuses a point whose owner
    // is unknown.
    if (owner) policy.allowedBundleIDs.insert(*owner);
  }
  // The gate refuses once stepsTaken reaches the limit, so only a context with stepsTaken 0
  // passes.
  policy.maxStepsPerGoal = 1;
  policy.minInterActionMs = 0;
  // The gate tests this before it considers confirmation, so a high-risk action is denied rather
  // than prompted for.
  policy.allowDestructive = false;
  return policy;
}

std::expected<SafetyPolicy, DecodeError> SafetyPolicy::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "policy"); !ok) return std::unexpected(ok.error());

  SafetyPolicy policy;
  std::vector<std::string> ids;
  // All six reads run while the list is built, before the loop looks at any result. With several
  // bad fields, the error returned is the first in this order, and the partly filled policy is
  // dropped.
  for (auto step : {
           required(json, "mode", policy.mode, readEnum<ExecutionMode>),
           required(json, "confirmation", policy.confirmation, readEnum<ConfirmationPolicy>),
           required(json, "allowedBundleIDs", ids, readStringArray),
           required(json, "maxStepsPerGoal", policy.maxStepsPerGoal, readInt),
           required(json, "minInterActionMs", policy.minInterActionMs, readInt),
           required(json, "allowDestructive", policy.allowDestructive, readBool),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  // Repeated identifiers collapse into one.
  policy.allowedBundleIDs = std::set<std::string>(ids.begin(), ids.end());
  return policy;
}

nlohmann::json SafetyPolicy::toJSON() const {
  // Starting from an explicit array keeps an empty allowlist as [] instead of null. The set
  // iterates in sorted order, so equal policies produce the same array.
  nlohmann::json ids = nlohmann::json::array();
  for (const std::string& id : allowedBundleIDs) ids.push_back(id);
  return nlohmann::json{
      {"mode", toString(mode)},
      {"confirmation", toString(confirmation)},
      {"allowedBundleIDs", std::move(ids)},
      {"maxStepsPerGoal", maxStepsPerGoal},
      {"minInterActionMs", minInterActionMs},
      {"allowDestructive", allowDestructive},
  };
}

}  // namespace orvane

std::size_t std::hash<orvane::SafetyPolicy>::operator()(const orvane::SafetyPolicy& policy) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, static_cast<std::size_t>(policy.mode));
  hashCombine(seed, static_cast<std::size_t>(policy.confirmation));
  // Sorted iteration makes equal sets combine in the same order, which keeps the hash consistent
  // with operator==.
  for (const std::string& id : policy.allowedBundleIDs) hashCombine(seed, std::hash<std::string>{}(id));
  hashCombine(seed, std::hash<std::int64_t>{}(policy.maxStepsPerGoal));
  hashCombine(seed, std::hash<std::int64_t>{}(policy.minInterActionMs));
  hashCombine(seed, std::hash<bool>{}(policy.allowDestructive));
  return seed;
}
