#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OrvaneAgent/AgentPlannerFactory.h"
#include "OrvaneKit/Agent/AgentConfiguration.h"
#include "OrvaneKit/Agent/AgentSeams.h"
#include "OrvaneKit/Agent/TargetWindowNaming.h"
#include "OrvaneKit/Agent/TaskOrchestrator.h"
#include "OrvaneKit/WindowSearch/WindowFocusing.h"

namespace orvane {

// Works on a goal inside one window a locator found: raises the window, then
// runs a goal loop that sees only that window and whose policy also admits
// that window's application. A denylisted application's window is refused
// before anything happens. Acts are made one at a time.
class LiveWindowActor final : public WindowActing {
public:
  // The desktop pieces of one act; the feature passes the live ones.
  struct Services {
    std::shared_ptr<WindowFocusing> raiser;
    // A new executor for one act.
    std::function<std::shared_ptr<ActionExecuting>()> makeExecutor;
    // A new observer of one window, from the capture scale and the denylist.
    std::function<std::shared_ptr<ScreenObserving>(const WindowInfo&, double captureScale,
                                                   const std::vector<std::string>& denylist)>
        makeObserver;
    std::shared_ptr<FrontmostAppProviding> frontmost;
    // The owner of the window under a pointer action's points, for the gate.
    std::shared_ptr<WindowOwnerProviding> owners;
    // Names the window an action lands in for its confirmation; may be empty.
    std::shared_ptr<TargetWindowNaming> windows;
  };

  // `setup` is made once, here; only its planner and warm-up are used.
  LiveWindowActor(AgentConfiguration agentConfig, double captureScale, std::shared_ptr<ConfirmationProviding> confirmer,
                  const std::vector<std::string>& sensitiveBundleDenylist, AgentPlannerFactory::Setup setup,
                  Services services);

  // One result "refused: <App> is on the sensitive-app denylist" for a
  // denylisted target; otherwise the goal loop's results. Off the main thread.
  std::vector<ActionResult> act(const std::string& goal, const LocatedWindow& target,
                                const std::function<void(const AgentStep&)>& onStep) override;

  bool warmed() const { return warmed_; }

private:
  AgentConfiguration agentConfig_;
  double captureScale_;
  std::shared_ptr<ConfirmationProviding> confirmer_;
  std::set<std::string> sensitiveDenylist_;
  AgentPlannerFactory::Setup setup_;
  Services services_;
  bool warmed_ = false;
};

}  // namespace orvane
