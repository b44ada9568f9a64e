#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Inference/InferenceError.h"
#include "OrvaneKit/Inference/OutcomeFeedback.h"
#include "OrvaneKit/Models/ModelLifecyclePolicy.h"

namespace orvane {

// Concurrency of the agent's seams. Every operation that may wait (capturing,
// planning with a model, executing, settling, verifying, asking the user) is a
// blocking call made off the main thread, with a std::stop_token wherever it
// can wait. Objects that are used from several threads (the shared gate,
// executor and planner) guard their own state with their own mutex, and never
// hold it across a call into a seam, a transport or a callback. The safety
// gate is the one exception: it holds its lock for a whole evaluation, which
// calls only pure members of the action.

// A plan or why there is none. `Cancelled` is the cancellation the loop tells
// apart; `PlanningError` holds the kinds it retries.
using PlanResult = std::expected<std::vector<AgentAction>, InferenceFailure>;

// Plans the next actions towards a goal. Implementations that override only
// one `plan` form add `using ActionPlanning::plan;`.
class ActionPlanning {
public:
  ActionPlanning() = default;
  virtual ~ActionPlanning() = default;
  ActionPlanning(const ActionPlanning&) = delete;
  ActionPlanning& operator=(const ActionPlanning&) = delete;

  // The next actions for this observation; `context` is the caller's list of
  // candidate windows. Called off the main thread.
  virtual PlanResult plan(const std::string& goal, const AgentObservation& observation,
                          const std::vector<WindowInfo>& context, std::stop_token stop) = 0;

  // The same with feedback about the previous action (absent on a goal's first
  // turn); the loop calls only this form. By default the outcome is dropped.
  virtual PlanResult plan(const std::string& goal, const AgentObservation& observation,
                          const std::vector<WindowInfo>& context, const std::optional<OutcomeFeedback>& outcome,
                          std::stop_token stop) {
    (void)outcome;
    return plan(goal, observation, context, stop);
  }

  // Releases models idle longer than the policy allows. Called by the runtime's
  // idle timer on any thread, possibly during a turn. Does nothing by default.
  virtual void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) {
    (void)policy;
    (void)now;
  }

  // A goal starts; called once before its first observation. Does nothing by default.
  virtual void beginGoal(const std::string& goal) { (void)goal; }

  // The goal's run ended, whatever the reason; called once. Does nothing by default.
  virtual void endGoal() {}
};

}  // namespace orvane
