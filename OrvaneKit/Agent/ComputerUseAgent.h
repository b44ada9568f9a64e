#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/Actions/ActionResult.h"
#include "OrvaneKit/Agent/AgentSeams.h"
#include "OrvaneKit/Agent/SafetyGate.h"
#include "OrvaneKit/Agent/TargetWindowNaming.h"

namespace orvane {

// Carries out one goal: rounds of observe and plan, each planned action passed
// through its own checks, the gate, the user's confirmation, execution,
// settling and verification. Never fails; every refusal is a result.
class ComputerUseAgent {
public:
  using Clock = std::chrono::steady_clock;
  // Sleeps for the duration or until the stop token is triggered.
  using Sleep = std::function<void(std::chrono::nanoseconds, std::stop_token)>;

  struct Seams {
    std::shared_ptr<ActionPlanning> planner;
    std::shared_ptr<ActionExecuting> executor;
    std::shared_ptr<SafetyGate> gate;
    std::shared_ptr<ScreenObserving> observer;
    std::shared_ptr<FrontmostAppProviding> frontmost;
    std::shared_ptr<ConfirmationProviding> confirmer;
    std::shared_ptr<ActionVerifying> verifier;
    std::shared_ptr<StateSettling> settler;
    // The clock of the gate and of pacing; the steady clock when empty.
    std::function<Clock::time_point()> now;
    // Progress events, called synchronously in order; may be empty.
    std::function<void(const AgentStep&)> onStep;
    // When set, the owners of the windows under a pointer action's points go
    // into the gate's context.
    std::shared_ptr<WindowOwnerProviding> owners;
    // Pacing waits; a wait cut short by the stop token when empty.
    Sleep sleep;
    // When set, a confirmation names the window the action lands in.
    std::shared_ptr<TargetWindowNaming> windows;
  };

  explicit ComputerUseAgent(Seams seams);

  // Runs at most `outerRounds` rounds (none when not positive) and returns the
  // results in order. The run starts by resetting the gate, so a kill-switch
  // tripped before it does not stop it; one tripped during the run ends it
  // "aborted (kill-switch)" and stays tripped until the next run. A stop
  // request ends it "aborted (cancelled)" wherever it is seen. Called off the
  // main thread.
  std::vector<ActionResult> run(const std::string& goal, const std::vector<WindowInfo>& context, int outerRounds,
                                std::stop_token stop);

  // How a run ends when the planner's endpoint missed a deadline: "the planner
  // stopped answering: " and what it did (sent nothing for so long, stalled in
  // its reply, ran past the time limit); none for any other failure.
  static std::optional<std::string> plannerStoppedAnswering(const InferenceFailure& failure);

private:
  class Run;
  Seams seams_;
};

}  // namespace orvane
