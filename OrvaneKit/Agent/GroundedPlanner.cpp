/*
 * Plans in two stages: a typer decides what to do and describes the target in words, then a
 * locator finds that target on the screen. The plan joins the two, using the located desktop point
 * for the action. A missing intent gives an empty plan, while a target that cannot be found gives
 * a done action marked as not reached.
 */
#include "OrvaneKit/Agent/GroundedPlanner.h"

#include <algorithm>
#include <array>

namespace orvane {
namespace {

// Backs both fromString and allCases; a kind left out here would have a name from toString but
// could not be read back.
constexpr std::array kKinds{GroundedIntent::Kind::click,  GroundedIntent::Kind::doubleClick,
                            GroundedIntent::Kind::rightClick, GroundedIntent::Kind::type,
                            GroundedIntent::Kind::scroll, GroundedIntent::Kind::done};

}  // namespace

std::string_view toString(GroundedIntent::Kind kind) {
  switch (kind) {
    case GroundedIntent::Kind::click: return "click";
    case GroundedIntent::Kind::doubleClick: return "doubleClick";
    case GroundedIntent::Kind::rightClick: return "rightClick";
    case GroundedIntent::Kind::type: return "type";
    case GroundedIntent::Kind::scroll: return "scroll";
    case GroundedIntent::Kind::done: return "done";
  }
  return "done";
}

template <>
std::optional<GroundedIntent::Kind> fromString<GroundedIntent::Kind>(std::string_view text) {
  for (auto kind : kKinds) {
    if (toString(kind) == text) return kind;
  }
  return std::nullopt;
}

template <>
std::span<const GroundedIntent::Kind> allCases<GroundedIntent::Kind>() {
  return kKinds;
}

GroundedPlanner::GroundedPlanner(std::shared_ptr<ActionTyping> typer, std::shared_ptr<RegionLocating> locator,
                                 LocateBudget budget, IdleSweep onIdleSweep)
    : typer_(std::move(typer)), locator_(std::move(locator)), budget_(budget), onIdleSweep_(std::move(onIdleSweep)) {}

PlanResult GroundedPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                 const std::vector<WindowInfo>& context, std::stop_token stop) {
  const auto intent = typer_->decide(goal, observation, context, stop);
  if (!intent) return std::vector<AgentAction>{};
  using Kind = GroundedIntent::Kind;
  // Answered before locating, because a finished goal needs no search for a target.
  if (intent->kind == Kind::done) return std::vector{AgentAction::done(intent->reason.value_or("complete"))};

  // One search serves all remaining kinds; each case must test found before using its point.
  const auto found = locator_->locate(intent->target, observation, budget_, stop);
  // Not found ends the goal without reaching it; the reason names the target.
  auto notFound = [&](std::string_view lead) {
    return std::vector{AgentAction::done(std::string(lead) + intent->target, false)};
  };
  switch (intent->kind) {
    case Kind::click:
      if (!found) return notFound("target not found: ");
      return std::vector{AgentAction::click(found->desktopPoint)};
    case Kind::doubleClick:
      if (!found) return notFound("target not found: ");
      return std::vector{AgentAction::doubleClick(found->desktopPoint)};
    case Kind::rightClick:
      if (!found) return notFound("target not found: ");
      return std::vector{AgentAction::click(found->desktopPoint, MouseButton::right)};
    case Kind::type:
      if (!found) return notFound("type target not found: ");
      // The click comes first so that the field has the keyboard when the text is typed. A missing
      // text types an empty string.
      return std::vector{AgentAction::click(found->desktopPoint), AgentAction::typeText(intent->text.value_or(""))};
    case Kind::scroll:
      if (!found) return notFound("scroll target not found: ");
      // Defaults are down and 3; amounts are held to 1…50, so 0 becomes 1 and 80 becomes 50.
      return std::vector{AgentAction::scroll(found->desktopPoint, intent->scrollDirection.value_or(ScrollDirection::down),
                                             std::clamp<std::int64_t>(intent->scrollAmount.value_or(3), 1, 50))};
    case Kind::done: break;
  }
  return std::vector<AgentAction>{};
}

void GroundedPlanner::idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) {
  // The callback may be empty, and calling an empty std::function throws. The locator is swept
  // either way.
  if (onIdleSweep_) onIdleSweep_(policy, now);
  locator_->idleSweep(policy, now);
}

}  // namespace orvane
