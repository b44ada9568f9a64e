#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Agent/AgentSeams.h"

namespace orvane {

// Fixed and recording seams: the loop runs end to end against a scripted plan
// and a known screen, recording what it would have done, touching nothing.

// Hands out its script on the first call, an empty plan afterwards.
class FakeActionPlanner final : public ActionPlanning {
public:
  explicit FakeActionPlanner(std::vector<AgentAction> scripted) : scripted_(std::move(scripted)) {}
  using ActionPlanning::plan;
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  std::stop_token stop) override;

private:
  std::mutex mutex_;
  const std::vector<AgentAction> scripted_;
  bool delivered_ = false;
};

// Records every action and reports it executed ("recorded (fake)").
class RecordingActionExecutor final : public ActionExecuting {
public:
  ActionResult execute(const AgentAction& action, std::stop_token stop) override;
  // The actions in execution order, repeats included.
  std::vector<AgentAction> recorded() const;

private:
  mutable std::mutex mutex_;
  std::vector<AgentAction> recorded_;
};

// The same observation (or none) on every call.
class FixedScreenObserver final : public ScreenObserving {
public:
  explicit FixedScreenObserver(std::optional<AgentObservation> observation) : observation_(std::move(observation)) {}
  std::optional<AgentObservation> observe(std::stop_token) override { return observation_; }
  const std::optional<AgentObservation>& observation() const { return observation_; }

private:
  const std::optional<AgentObservation> observation_;
};

// The same frontmost application (or none) on every call.
class FixedFrontmostApp final : public FrontmostAppProviding {
public:
  explicit FixedFrontmostApp(std::optional<std::string> bundleID) : bundleID_(std::move(bundleID)) {}
  std::optional<std::string> frontmostBundleID() override { return bundleID_; }
  const std::optional<std::string>& bundleID() const { return bundleID_; }

private:
  const std::optional<std::string> bundleID_;
};

// The same answer to every prompt.
class FixedConfirmer final : public ConfirmationProviding {
public:
  explicit FixedConfirmer(bool answer) : answer_(answer) {}
  bool confirm(const std::string&, std::stop_token) override { return answer_; }
  bool answer() const { return answer_; }

private:
  const bool answer_;
};

}  // namespace orvane
