// Inventory commands of the agent runtime: one pointer action on a numbered
// item, gated, confirmed when the gate asks, and executed.
#include "OrvaneAgent/AgentRuntime.h"

#include "OrvaneKit/Agent/ConfirmationTarget.h"

namespace orvane {

ActionResult AgentRuntime::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                         std::stop_token stop) {
  return performScreenInventoryCommand(command, ScreenInventoryCommandExecution::configuredPolicy, std::move(stop));
}

ActionResult AgentRuntime::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                         ScreenInventoryCommandExecution execution,
                                                         std::stop_token stop) {
  auto self = shared_from_this();
  CallStop callStop(*this, std::move(stop));
  auto snapshot = recentInventorySnapshot(inventoryContextMaxAge);
  if (!snapshot) snapshot = screenInventory(LocateAnythingInventoryProfile::ui(), ProgressCallback{}, callStop.token());
  if (!snapshot) return ActionResult::blocked("screen inventory unavailable");
  const auto item = command.item(*snapshot);
  if (!item) return ActionResult::blocked("screen inventory item " + std::to_string(command.itemNumber) + " not found");
  return performScreenInventoryAction(command, *item, execution, callStop.token());
}

ActionResult AgentRuntime::performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                         const ScreenInventorySnapshot& snapshot,
                                                         ScreenInventoryCommandExecution execution,
                                                         std::stop_token stop) {
  auto self = shared_from_this();
  CallStop callStop(*this, std::move(stop));
  const auto item = command.item(snapshot);
  if (!item) {
    return ActionResult::blocked("screen inventory item " + std::to_string(command.itemNumber) +
                                 " not found in displayed inventory");
  }
  return performScreenInventoryAction(command, *item, execution, callStop.token());
}

std::shared_ptr<DefaultSafetyGate> AgentRuntime::gateForScreenInventoryExecution(
    ScreenInventoryCommandExecution execution) const {
  if (execution == ScreenInventoryCommandExecution::userConfirmedLive) {
    // The user approved this one action in the panel; the configured policy
    // still decides whether it may run at all (a dry run previews it, and it
    // acts only in an application on the allowlist). A gate of its own, so a
    // goal's abort or rate limit does not refuse it.
    std::lock_guard guard(lock_);
    return std::make_shared<DefaultSafetyGate>(_policy);
  }
  // A command is a new request of the user's: like a goal, it starts from an
  // open gate, so an earlier abort does not refuse it; a stopped feature's
  // gate stays shut.
  auto gate = currentGate();
  if (!isStopped()) gate->reset();
  return gate;
}

ActionResult AgentRuntime::performScreenInventoryAction(const ScreenInventoryCommand& command,
                                                        const ScreenInventoryItem& item,
                                                        ScreenInventoryCommandExecution execution,
                                                        std::stop_token stop) {
  const auto action = command.agentAction(item);
  const auto frontmost = services_.frontmost ? services_.frontmost->frontmostBundleID() : std::nullopt;

  // The allowlist is checked against the window under the item, as for a goal's pointer actions.
  GateContext context;
  context.frontmostBundleID = frontmost;
  context.stepsTaken = 0;
  context.now = steadyNow();
  if (services_.owners) {
    std::vector<std::optional<std::string>> owners;
    for (const auto& point : ownerPoints(action)) owners.push_back(services_.owners->windowOwner(point));
    context.windowOwners = std::move(owners);
  }

  const auto gate = gateForScreenInventoryExecution(execution);
  const auto decision = gate->evaluate(action, context);
  if (const auto* deny = std::get_if<GateDecision::Deny>(&decision.value)) return ActionResult::blocked(deny->reason);
  if (const auto* dry = std::get_if<GateDecision::DryRun>(&decision.value)) {
    return ActionResult::blocked("dry-run: " + dry->preview);
  }
  // The confirmation the user gave in the panel answers the gate's question.
  const auto* ask = std::get_if<GateDecision::NeedsConfirmation>(&decision.value);
  if (ask && execution != ScreenInventoryCommandExecution::userConfirmedLive) {
    const std::string prompt = promptWithTarget(ask->prompt, action, services_.windows.get());
    const bool yes = services_.confirmer && services_.confirmer->confirm(prompt, stop);
    if (!yes) return ActionResult::blocked("declined: " + action.previewDescription());
  }
  if (!executor_.executor) return ActionResult::blocked("no executor");
  return executor_.executor->execute(action, stop);
}

}  // namespace orvane
