/*
 * Runs a goal loop on one window. `act` checks the denylist first, then raises the window, warms
 * the planner up if that has not been tried yet, and assembles the parts of a ComputerUseAgent,
 * whose results it returns. The gate is new for each act, while the planner, the confirmer and the
 * warm-up flag carry over from one act to the next.
 */
#include "OrvaneAgent/LiveWindowActor.h"

#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Agent/SafetyGate.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

namespace orvane {

LiveWindowActor::LiveWindowActor(AgentConfiguration agentConfig, double captureScale,
                                 std::shared_ptr<ConfirmationProviding> confirmer,
                                 const std::vector<std::string>& sensitiveBundleDenylist,
                                 AgentPlannerFactory::Setup setup, Services services)
    : agentConfig_(std::move(agentConfig)),
      captureScale_(captureScale),
      confirmer_(std::move(confirmer)),
      sensitiveDenylist_(sensitiveBundleDenylist.begin(), sensitiveBundleDenylist.end()),
      setup_(std::move(setup)),
      services_(std::move(services)) {}

std::vector<ActionResult> LiveWindowActor::act(const std::string& goal, const LocatedWindow& target,
                                               const std::function<void(const AgentStep&)>& onStep) {
  const WindowInfo& window = target.window;
  // A sensitive application is never raised, warmed up for or looked at.
  if (WindowSearchConfiguration::isSensitive(window.bundleID, sensitiveDenylist_)) {
    return {ActionResult::blocked("refused: " + window.appName + " is on the sensitive-app denylist")};
  }
  // A window that will not come up still gets the run; its observer sees what it can.
  if (services_.raiser) (void)services_.raiser->raise(window);
  if (!warmed_ && setup_.warmup) {
    // Set first: a warm-up that fails is not tried again.
    warmed_ = true;
    (void)setup_.warmup({});
  }

  // Works on a copy, so the application admitted below is allowed for this act only. A window
  // without a bundle ID adds nothing to the allowlist.
  auto policy = agentConfig_.policy;
  if (window.bundleID) policy.allowedBundleIDs.insert(*window.bundleID);

  // The set is flattened because the observer factory takes a vector; the entries come out sorted
  // and without duplicates.
  const std::vector<std::string> denylist(sensitiveDenylist_.begin(), sensitiveDenylist_.end());
  ComputerUseAgent::Seams seams;
  seams.planner = setup_.planner;
  // An absent factory leaves the seam null, here and for the observer.
  seams.executor = services_.makeExecutor ? services_.makeExecutor() : nullptr;
  seams.gate = std::make_shared<DefaultSafetyGate>(policy);
  seams.observer = services_.makeObserver ? services_.makeObserver(window, captureScale_, denylist) : nullptr;
  seams.frontmost = services_.frontmost;
  seams.confirmer = confirmer_;
  seams.verifier = std::make_shared<NoActionVerification>();
  seams.settler = std::make_shared<NoSettle>();
  seams.onStep = onStep;
  seams.owners = services_.owners;
  seams.windows = services_.windows;
  // The seams are moved into the agent, so they must be complete before this line.
  ComputerUseAgent agent(std::move(seams));
  return agent.run(goal, {window}, 100, {});
}

}  // namespace orvane
