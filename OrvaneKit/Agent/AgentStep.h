#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The progress events of one run of the agent loop, in the order they happen.
struct AgentStep {
  // After every observation that succeeded; `windowCount` is the number of
  // candidate windows the run was given.
  struct Observed {
    Size pixelSize;
    std::int64_t windowCount = 0;
    bool operator==(const Observed&) const = default;
  };
  // After every planning turn that returned: the previews of the plan.
  struct Planned {
    std::vector<std::string> previews;
    bool operator==(const Planned&) const = default;
  };
  // After a planning turn that failed with anything but cancellation.
  struct PlannerFailed {
    std::string error;
    bool operator==(const PlannerFailed&) const = default;
  };
  // Every gate decision, and the loop's own refusals.
  struct Gated {
    std::string action;
    std::string decision;
    bool operator==(const Gated&) const = default;
  };
  // The final answer of a verification, and before every repeat.
  struct Verified {
    bool confirmed = false;
    std::string detail;
    bool operator==(const Verified&) const = default;
  };
  // Once, last.
  struct Finished {
    std::int64_t steps = 0;
    std::int64_t results = 0;
    bool operator==(const Finished&) const = default;
  };

  std::variant<Observed, Planned, PlannerFailed, Gated, Verified, Finished> value;

  bool operator==(const AgentStep&) const = default;
};

}  // namespace orvane
