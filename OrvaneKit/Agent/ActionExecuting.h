#pragma once

#include <stop_token>

#include "OrvaneKit/Actions/ActionResult.h"
#include "OrvaneKit/Actions/AgentAction.h"

namespace orvane {

// Performs actions on the desktop.
class ActionExecuting {
public:
  ActionExecuting() = default;
  virtual ~ActionExecuting() = default;
  ActionExecuting(const ActionExecuting&) = delete;
  ActionExecuting& operator=(const ActionExecuting&) = delete;

  // Never fails: refusals and failures are results whose `executed` says
  // whether input was delivered. Called off the main thread.
  virtual ActionResult execute(const AgentAction& action, std::stop_token stop) = 0;
};

}  // namespace orvane
