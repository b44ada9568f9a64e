/*
 * Gives GoogleTest readable text for agent values. It finds these PrintTo overloads by
 * argument-dependent lookup, so they have to stay in the namespace of the types they print.
 */
#pragma once

#include <ostream>
#include <type_traits>
#include <variant>

#include "OrvaneKit/Actions/ActionResult.h"
#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Actions/PlanningError.h"
#include "OrvaneKit/Agent/ActionVerifying.h"
#include "OrvaneKit/Agent/AgentStep.h"
#include "OrvaneKit/Agent/SafetyGate.h"

namespace orvane {

// Readable agent values in test failures.
inline void PrintTo(const AgentAction& a, std::ostream* os) { *os << a.previewDescription(); }

// The stream's default format is used, so a bool prints as 1 or 0.
inline void PrintTo(const ActionResult& r, std::ostream* os) {
  *os << "{" << r.success << ", " << r.executed << ", \"" << r.note << "\"}";
}

inline void PrintTo(const ActionVerification& v, std::ostream* os) {
  *os << "{confirmed " << v.confirmed << ", state \"" << v.state << "\"}";
}

inline void PrintTo(const PlanningError& e, std::ostream* os) { *os << e.description(); }

// The last branch takes each alternative not named before it. A new kind of decision needs its own
// branch, or it prints as "allow".
inline void PrintTo(const GateDecision& d, std::ostream* os) {
  std::visit(
      [os](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, GateDecision::DryRun>) *os << "dryRun(" << v.preview << ")";
        else if constexpr (std::is_same_v<T, GateDecision::NeedsConfirmation>) *os << "needsConfirmation(" << v.prompt << ")";
        else if constexpr (std::is_same_v<T, GateDecision::Deny>) *os << "deny(" << v.reason << ")";
        else *os << "allow";
      },
      d.value);
}

// The last branch reads `steps` and `results`, so a new alternative without these members and
// without its own branch does not compile. Nested errors, actions and decisions go through their
// own stream operators, not through PrintTo.
inline void PrintTo(const AgentStep& step, std::ostream* os) {
  std::visit(
      [os](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AgentStep::Observed>) {
          *os << "observed(" << e.windowCount << ")";
        } else if constexpr (std::is_same_v<T, AgentStep::Planned>) {
          *os << "planned(";
          // Each preview is followed by a separator: a and b print as "planned(a; b; )", an empty
          // list as "planned()".
          for (const auto& p : e.previews) *os << p << "; ";
          *os << ")";
        } else if constexpr (std::is_same_v<T, AgentStep::PlannerFailed>) {
          *os << "plannerFailed(" << e.error << ")";
        } else if constexpr (std::is_same_v<T, AgentStep::Gated>) {
          *os << "gated(" << e.action << ", " << e.decision << ")";
        } else if constexpr (std::is_same_v<T, AgentStep::Verified>) {
          *os << "verified(" << e.confirmed << ", " << e.detail << ")";
        } else {
          *os << "finished(" << e.steps << ", " << e.results << ")";
        }
      },
      step.value);
}

}  // namespace orvane
