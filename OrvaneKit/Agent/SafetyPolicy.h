#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// How the safety gate carries out actions, stored by raw name:
//   dryRun             nothing runs; each action is answered with its preview
//   confirmEach        every action that affects the system needs confirmation
//   autoExecuteBenign  actions run without asking, except high-risk ones (and,
//                      under everyAction, all of them)
enum class ExecutionMode { dryRun, confirmEach, autoExecuteBenign };

// Which actions need confirmation in autoExecuteBenign mode, stored by raw name:
//   everyAction      every action that affects the system
//   destructiveOnly  only high-risk actions
//   never            as destructiveOnly: a high-risk action is still confirmed
enum class ConfirmationPolicy { everyAction, destructiveOnly, never };

std::string_view toString(ExecutionMode mode);
template <>
std::optional<ExecutionMode> fromString<ExecutionMode>(std::string_view text);
template <>
std::span<const ExecutionMode> allCases<ExecutionMode>();

std::string_view toString(ConfirmationPolicy policy);
template <>
std::optional<ConfirmationPolicy> fromString<ConfirmationPolicy>(std::string_view text);
template <>
std::span<const ConfirmationPolicy> allCases<ConfirmationPolicy>();

// The user's standing rules for the computer-use agent; the safety gate enforces them.
struct SafetyPolicy {
  static constexpr std::int64_t minimumStepsPerGoal = 1;
  static constexpr std::int64_t maximumStepsPerGoal = 200;
  static constexpr std::int64_t minimumInterActionMs = 0;
  static constexpr std::int64_t maximumInterActionMs = 10000;

  ExecutionMode mode = ExecutionMode::dryRun;
  ConfirmationPolicy confirmation = ConfirmationPolicy::everyAction;
  // Applications the agent may act on, matched exactly; empty admits none.
  std::set<std::string> allowedBundleIDs;
  std::int64_t maxStepsPerGoal = 20;
  std::int64_t minInterActionMs = 250;
  bool allowDestructive = true;

  // Under the default nothing is executed: dry run, and an empty allowlist.
  static const SafetyPolicy& defaultValue();

  // The step limit clamped to 1…200 and the interval to 0…10000 ms.
  SafetyPolicy validated() const;
  bool isValid() const { return validated() == *this; }

  // One action the user has already approved, in the caller's own application,
  // the frontmost one or one of `targetOwners` (the owners of the windows under
  // the action's points, which the user saw when confirming), refused outright
  // when it is high risk.
  static SafetyPolicy userConfirmedLive(const std::optional<std::string>& ownBundleID,
                                        const std::optional<std::string>& frontmostBundleID,
                                        const std::vector<std::optional<std::string>>& targetOwners = {});

  // All six keys are required; no clamping while reading.
  static std::expected<SafetyPolicy, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const SafetyPolicy&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::SafetyPolicy> {
  std::size_t operator()(const orvane::SafetyPolicy& policy) const noexcept;
};
