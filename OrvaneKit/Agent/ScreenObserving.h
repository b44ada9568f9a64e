#pragma once

#include <optional>
#include <stop_token>

#include "OrvaneKit/Actions/AgentObservation.h"

namespace orvane {

// Looks at the screen for the agent loop.
class ScreenObserving {
public:
  ScreenObserving() = default;
  virtual ~ScreenObserving() = default;
  ScreenObserving(const ScreenObserving&) = delete;
  ScreenObserving& operator=(const ScreenObserving&) = delete;

  // Captures the screen now; nothing when no capture can be made (no display,
  // no permission, a stop request). Called off the main thread.
  virtual std::optional<AgentObservation> observe(std::stop_token stop) = 0;
};

}  // namespace orvane
