/*
 * Fallback bodies for calls an adopter may leave alone: they either answer at once that nothing is
 * available or forward to another form of the same call. The command calls form a chain, from
 * snapshot to mode to plain, and its hops are virtual, so overriding the plain form serves all
 * three.
 */
#include "OrvaneKit/Features/AgentControlling.h"

namespace orvane {

std::vector<ActionResult> AgentControlling::runGoalReporting(const std::string& goal, const StepCallback&,
                                                             std::stop_token stop) {
  return runGoal(goal, std::move(stop));
}

std::optional<ScreenInventorySnapshot> AgentControlling::screenInventory(const LocateAnythingInventoryProfile&,
                                                                         const ProgressCallback&,
                                                                         std::stop_token) {
  return std::nullopt;
}

// Passes an empty callback, so an override of the virtual form must test onProgress before calling
// it: invoking an empty std::function throws.
std::optional<ScreenInventorySnapshot> AgentControlling::screenInventory(
    const LocateAnythingInventoryProfile& profile, std::stop_token stop) {
  return screenInventory(profile, ProgressCallback{}, std::move(stop));
}

ActionResult AgentControlling::performScreenInventoryCommand(const ScreenInventoryCommand&, std::stop_token) {
  return ActionResult::blocked("screen inventory actions are not available in this build");
}

ActionResult AgentControlling::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                             ScreenInventoryCommandExecution,
                                                             std::stop_token stop) {
  return performScreenInventoryCommand(command, std::move(stop));
}

// Drops the snapshot but passes the mode on, so an override of the mode form still receives it.
ActionResult AgentControlling::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                             const ScreenInventorySnapshot&,
                                                             ScreenInventoryCommandExecution execution,
                                                             std::stop_token stop) {
  return performScreenInventoryCommand(command, execution, std::move(stop));
}

}  // namespace orvane
