#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/Actions/ActionResult.h"
#include "OrvaneKit/Agent/AgentStep.h"
#include "OrvaneKit/Features/FeatureRuntime.h"
#include "OrvaneKit/Grounding/LocateAnythingInventoryProfile.h"
#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"
#include "OrvaneKit/Grounding/ScreenInventoryProgress.h"
#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

namespace orvane {

// What the shell may ask of the running agent feature. The blocking calls run
// off the main thread and are cut short through their stop token or abort().
// An adopter that overrides one form of an overloaded call brings the others
// back into scope with `using AgentControlling::performScreenInventoryCommand;`.
class AgentControlling : public FeatureRuntime {
public:
  // May be called from any thread.
  using ProgressCallback = std::function<void(const ScreenInventoryProgress&)>;

  // Called with the goal loop's progress events, in order, on the goal's thread.
  using StepCallback = std::function<void(const AgentStep&)>;

  // Carries out a typed or spoken goal; one result per executed step. Blocks.
  virtual std::vector<ActionResult> runGoal(const std::string& goal, std::stop_token stop) = 0;

  // runGoal reporting its progress through `onStep`. Default: runGoal, with
  // no events.
  virtual std::vector<ActionResult> runGoalReporting(const std::string& goal, const StepCallback& onStep,
                                                     std::stop_token stop);

  // The numbered inventory of actionable items built with `profile`, reporting
  // progress through `onProgress` when given; nothing when none could be
  // built. Blocks. Default: nothing.
  virtual std::optional<ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile,
                                                                 const ProgressCallback& onProgress,
                                                                 std::stop_token stop);

  // screenInventory without a progress callback.
  std::optional<ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile,
                                                         std::stop_token stop = {});

  // Performs one command on a numbered inventory item. Blocks. Default: a
  // blocked result with the note "screen inventory actions are not available
  // in this build".
  virtual ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command, std::stop_token stop);

  // The same with an explicit execution mode. Default: ignores the mode.
  virtual ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                     ScreenInventoryCommandExecution execution,
                                                     std::stop_token stop);

  // The same against a given inventory. Default: ignores the snapshot.
  virtual ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                                     const ScreenInventorySnapshot& snapshot,
                                                     ScreenInventoryCommandExecution execution,
                                                     std::stop_token stop);

  // Stops the goal that is running. Any thread; never blocks.
  virtual void abort() = 0;
};

}  // namespace orvane
