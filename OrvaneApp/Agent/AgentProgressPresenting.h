#pragma once

#include <functional>

#include "OrvaneApp/Agent/AgentProgress.h"

namespace orvane {

// The small panel that shows the running goal with the kill switch at hand.
// Created hidden. Main thread only.
class AgentProgressPresenting {
public:
  AgentProgressPresenting() = default;
  virtual ~AgentProgressPresenting() = default;
  AgentProgressPresenting(const AgentProgressPresenting&) = delete;
  AgentProgressPresenting& operator=(const AgentProgressPresenting&) = delete;

  // The panel's "Abort" button; may be empty.
  std::function<void()> onAbort;

  // Shows the panel, or updates it when shown, without taking the keyboard
  // from the window the agent works in.
  virtual void show(const AgentProgress& progress) = 0;
  virtual void hide() = 0;
};

}  // namespace orvane
