#pragma once

#include <stop_token>

#include "OrvaneKit/Actions/AgentAction.h"

namespace orvane {

// Waits for the user interface to settle after an action.
class StateSettling {
public:
  StateSettling() = default;
  virtual ~StateSettling() = default;
  StateSettling(const StateSettling&) = delete;
  StateSettling& operator=(const StateSettling&) = delete;

  // Returns when the interface has settled, the implementation gives up, or a
  // stop is requested. Called off the main thread.
  virtual void settle(const AgentAction& after, std::stop_token stop) = 0;
};

// Returns at once.
class NoSettle final : public StateSettling {
public:
  void settle(const AgentAction&, std::stop_token) override {}
};

}  // namespace orvane
