#pragma once

#include <cstdint>
#include <string>

#include "OrvaneKit/Agent/AgentStep.h"

namespace orvane {

// What the progress panel shows of the goal that runs, folded from the goal
// loop's events: the goal, how many actions it has taken to the safety gate,
// the last of them and what the loop does now. A plain value; main thread.
struct AgentProgress {
  std::string goal;
  std::int64_t steps = 0;   // actions allowed, confirmed or previewed so far
  std::string lastAction;   // the preview of the last action the gate saw; empty before the first
  std::string status;       // "Looking at the screen…", "Waiting for your confirmation…", …
  bool finished = false;

  static AgentProgress starting(std::string goal);
  // The state after `step`.
  AgentProgress after(const AgentStep& step) const;
  // "Step 3 · left click @ (300, 400)", "No action yet".
  std::string stepLine() const;

  bool operator==(const AgentProgress&) const = default;
};

}  // namespace orvane
