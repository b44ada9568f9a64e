#include "OrvaneApp/Agent/AgentProgress.h"

#include <type_traits>

namespace orvane {

AgentProgress AgentProgress::starting(std::string goal) {
  AgentProgress progress;
  progress.goal = std::move(goal);
  progress.status = "Looking at the screen\u2026";
  return progress;
}

AgentProgress AgentProgress::after(const AgentStep& step) const {
  AgentProgress next = *this;
  std::visit(
      [&next](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AgentStep::Observed>) {
          next.status = "Asking the planner for the next action\u2026";
        } else if constexpr (std::is_same_v<T, AgentStep::Planned>) {
          next.status = e.previews.empty() ? "The planner proposed nothing more" : "Acting\u2026";
        } else if constexpr (std::is_same_v<T, AgentStep::PlannerFailed>) {
          next.status = "Planner error: " + e.error;
        } else if constexpr (std::is_same_v<T, AgentStep::Gated>) {
          next.lastAction = e.action;
          // The loop's own refusals (no progress, already done) take no step.
          if (e.decision == "allow" || e.decision == "needs-confirmation" || e.decision.starts_with("dry-run (")) {
            ++next.steps;
          }
          if (e.decision == "needs-confirmation") {
            next.status = "Waiting for your confirmation\u2026";
          } else if (e.decision.starts_with("dry-run (")) {
            next.status = "Previewed (dry run): nothing was sent";
          } else if (e.decision.starts_with("deny (")) {
            next.status = "Refused: " + e.decision.substr(6, e.decision.size() - 7);
          } else if (e.decision == "allow") {
            next.status = "Acting\u2026";
          } else {
            next.status = e.decision;
          }
        } else if constexpr (std::is_same_v<T, AgentStep::Verified>) {
          next.status = e.confirmed ? "Done: " + e.detail : "Not seen yet: " + e.detail;
        } else if constexpr (std::is_same_v<T, AgentStep::Finished>) {
          next.finished = true;
          next.status = "Finished";
        }
      },
      step.value);
  return next;
}

std::string AgentProgress::stepLine() const {
  if (lastAction.empty()) return "No action yet";
  return "Step " + std::to_string(steps) + " \u00B7 " + lastAction;
}

}  // namespace orvane
