/*
 * Implements the scripted planner and the recording executor, each guarding its state with its own
 * mutex.
 */
#include "OrvaneKit/Agent/FixedSeams.h"

namespace orvane {

PlanResult FakeActionPlanner::plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
                                   std::stop_token) {
  std::lock_guard lock(mutex_);
  if (delivered_) return std::vector<AgentAction>{};
  // Set under the same lock as the check, so two simultaneous calls cannot both get the script.
  delivered_ = true;
  return scripted_;
}

ActionResult RecordingActionExecutor::execute(const AgentAction& action, std::stop_token) {
  std::lock_guard lock(mutex_);
  recorded_.push_back(action);
  return ActionResult{true, true, "recorded (fake)"};
}

std::vector<AgentAction> RecordingActionExecutor::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

}  // namespace orvane
