#include "OrvaneKit/Agent/SafetyGate.h"

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

bool isPointerAction(const AgentAction& action) {
  return action.is<AgentAction::Click>() || action.is<AgentAction::DoubleClick>() ||
         action.is<AgentAction::TripleClick>() || action.is<AgentAction::Scroll>() || action.is<AgentAction::Drag>();
}

std::string notAllowed(const std::optional<std::string>& id) {
  return "app not on allowlist (" + id.value_or("unknown") + ")";
}

}  // namespace

std::vector<Point> ownerPoints(const AgentAction& action) {
  if (const auto* c = std::get_if<AgentAction::Click>(&action.value)) return {c->at};
  if (const auto* c = std::get_if<AgentAction::DoubleClick>(&action.value)) return {c->at};
  if (const auto* c = std::get_if<AgentAction::TripleClick>(&action.value)) return {c->at};
  if (const auto* s = std::get_if<AgentAction::Scroll>(&action.value)) return {s->at};
  if (const auto* d = std::get_if<AgentAction::Drag>(&action.value)) return {d->from, d->to};
  return {};
}

DefaultSafetyGate::DefaultSafetyGate(const SafetyPolicy& policy) : policy_(policy.validated()) {}

ExecutionMode DefaultSafetyGate::mode() const {
  std::lock_guard lock(mutex_);
  return policy_.mode;
}

std::int64_t DefaultSafetyGate::minInterActionMs() const {
  std::lock_guard lock(mutex_);
  return policy_.minInterActionMs;
}

GateDecision DefaultSafetyGate::evaluate(const AgentAction& action, const GateContext& context) {
  std::lock_guard lock(mutex_);
  return evaluateLocked(action, context);
}

GateDecision DefaultSafetyGate::evaluateLocked(const AgentAction& action, const GateContext& context) {
  // 1. The kill-switch refuses everything.
  if (aborted_) return GateDecision::deny("aborted (kill-switch)");
  // 2. The step limit bounds the whole goal.
  if (context.stepsTaken >= policy_.maxStepsPerGoal) {
    return GateDecision::deny("step limit reached (" + std::to_string(policy_.maxStepsPerGoal) + ")");
  }
  // 3. wait and done touch nothing: previewed in a dry run, else allowed without
  //    remembering a time.
  if (!action.hasOSEffect()) {
    if (policy_.mode == ExecutionMode::dryRun) return GateDecision::dryRun(action.displayDescription());
    return GateDecision::allow();
  }
  // 4. A dry run only previews.
  if (policy_.mode == ExecutionMode::dryRun) return GateDecision::dryRun(action.displayDescription());
  // 5. The allowlist: the target window's application for raiseWindow; for a
  //    pointer action the owners of the windows under its points when the
  //    caller knows them; the frontmost application otherwise.
  if (const auto* raise = std::get_if<AgentAction::RaiseWindow>(&action.value)) {
    const auto& id = raise->window.bundleID;
    if (!id || !policy_.allowedBundleIDs.contains(*id)) return GateDecision::deny(notAllowed(id));
  } else if (context.windowOwners && isPointerAction(action)) {
    for (const auto& owner : *context.windowOwners) {
      if (!owner || !policy_.allowedBundleIDs.contains(*owner)) return GateDecision::deny(notAllowed(owner));
    }
  } else {
    const auto& id = context.frontmostBundleID;
    if (!id || !policy_.allowedBundleIDs.contains(*id)) return GateDecision::deny(notAllowed(id));
  }
  // 6. High-risk actions may be switched off altogether.
  const bool destructive = action.risk() == ActionRisk::high;
  if (destructive && !policy_.allowDestructive) return GateDecision::deny("destructive actions disabled");
  // 7. Automatic allows keep their distance; a negative elapsed time is refused.
  if (lastActionAt_) {
    const double elapsedMs = std::chrono::duration<double, std::milli>(context.now - *lastActionAt_).count();
    if (elapsedMs < static_cast<double>(policy_.minInterActionMs)) {
      return GateDecision::deny("rate limited (<" + std::to_string(policy_.minInterActionMs) + "ms)");
    }
  }
  // 8. Confirmation by mode; only an automatic allow remembers its time.
  const bool confirm = policy_.mode == ExecutionMode::confirmEach || destructive ||
                       policy_.confirmation == ConfirmationPolicy::everyAction;
  if (confirm) return GateDecision::needsConfirmation(confirmPrompt(action));
  lastActionAt_ = context.now;
  return GateDecision::allow();
}

void DefaultSafetyGate::abort(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  Log::agent().info("kill-switch tripped: {}", reason);
}

bool DefaultSafetyGate::isAborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

void DefaultSafetyGate::reset() {
  std::lock_guard lock(mutex_);
  aborted_ = false;
  lastActionAt_.reset();
}

void DefaultSafetyGate::updatePolicy(const SafetyPolicy& policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy.validated();
}

std::optional<std::chrono::steady_clock::time_point> DefaultSafetyGate::lastAutomaticAllow() const {
  std::lock_guard lock(mutex_);
  return lastActionAt_;
}

std::string DefaultSafetyGate::confirmPrompt(const AgentAction& action) {
  const std::string prefix = action.risk() == ActionRisk::high ? "⚠️ destructive — " : "";
  return prefix + "Allow: " + action.confirmationDescription() + "?";
}

}  // namespace orvane
