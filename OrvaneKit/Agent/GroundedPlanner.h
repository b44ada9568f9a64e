#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "OrvaneKit/Agent/ActionPlanning.h"
#include "OrvaneKit/Agent/RegionLocating.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// One step decided in words: what to do and to which on-screen element.
struct GroundedIntent {
  // Stored by raw name, equal to the case name.
  enum class Kind { click, doubleClick, rightClick, type, scroll, done };

  Kind kind = Kind::done;
  std::string target;
  std::optional<std::string> text;
  std::optional<std::string> reason;
  std::optional<ScrollDirection> scrollDirection;
  std::optional<std::int64_t> scrollAmount;

  bool operator==(const GroundedIntent&) const = default;
};

std::string_view toString(GroundedIntent::Kind kind);
template <>
std::optional<GroundedIntent::Kind> fromString<GroundedIntent::Kind>(std::string_view text);
template <>
std::span<const GroundedIntent::Kind> allCases<GroundedIntent::Kind>();

// Decides the next step in words, without coordinates.
class ActionTyping {
public:
  ActionTyping() = default;
  virtual ~ActionTyping() = default;
  ActionTyping(const ActionTyping&) = delete;
  ActionTyping& operator=(const ActionTyping&) = delete;

  // The next step, or nothing when none could be decided. Never fails. Off the main thread.
  virtual std::optional<GroundedIntent> decide(const std::string& goal, const AgentObservation& observation,
                                               const std::vector<WindowInfo>& context, std::stop_token stop) = 0;
};

// A typer says what, a locator says where; one action (two for typing) per turn.
// A target that cannot be found ends the goal with a `done` that did not reach it.
class GroundedPlanner final : public ActionPlanning {
public:
  using IdleSweep = std::function<void(const ModelLifecyclePolicy&, std::chrono::system_clock::time_point)>;

  GroundedPlanner(std::shared_ptr<ActionTyping> typer, std::shared_ptr<RegionLocating> locator, LocateBudget budget,
                  IdleSweep onIdleSweep = {});

  using ActionPlanning::plan;
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  std::stop_token stop) override;
  // The extra idle work first, then the locator's.
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) override;

private:
  std::shared_ptr<ActionTyping> typer_;
  std::shared_ptr<RegionLocating> locator_;
  LocateBudget budget_;
  IdleSweep onIdleSweep_;
};

}  // namespace orvane
