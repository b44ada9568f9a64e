#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/Agent/ActionPlanning.h"

namespace orvane {

// Picks one plan among sampled plans.
class PlanDeciding {
public:
  PlanDeciding() = default;
  virtual ~PlanDeciding() = default;
  PlanDeciding(const PlanDeciding&) = delete;
  PlanDeciding& operator=(const PlanDeciding&) = delete;

  virtual std::vector<AgentAction> decide(const std::vector<std::vector<AgentAction>>& candidates) const = 0;
};

// The plan whose first action (by preview) most samples agree on; ties go to
// the earliest sample, empty plans take no part unless all are empty.
class MajorityVotePlanDecider final : public PlanDeciding {
public:
  std::vector<AgentAction> decide(const std::vector<std::vector<AgentAction>>& candidates) const override;
};

// Progress of one deliberated turn.
struct DeliberationStep {
  struct Proposed {
    std::int64_t index = 0;
    std::string action;  // the first action's preview, "(none)" or "(sample failed)"
    bool operator==(const Proposed&) const = default;
  };
  struct Decided {
    std::string action;
    std::int64_t from = 0;
    bool operator==(const Decided&) const = default;
  };
  std::variant<Proposed, Decided> value;
  bool operator==(const DeliberationStep&) const = default;
};

// Samples a base planner several times per turn, one sample after another,
// and lets a decider pick the plan.
class DeliberatingPlanner final : public ActionPlanning {
public:
  // A sample count below 2 is taken as 1: the base is asked once, unchanged.
  DeliberatingPlanner(std::shared_ptr<ActionPlanning> base, std::int64_t samples,
                      std::shared_ptr<PlanDeciding> decider, std::function<void(const DeliberationStep&)> onStep = {});

  using ActionPlanning::plan;
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  std::stop_token stop) override;
  // Samples that fail are skipped while one succeeds; all failed gives the
  // last error; a cancelled sample ends the turn at once.
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) override;
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) override {
    base_->idleSweep(policy, now);
  }
  void beginGoal(const std::string& goal) override { base_->beginGoal(goal); }
  void endGoal() override { base_->endGoal(); }

  std::int64_t samples() const { return samples_; }

private:
  std::shared_ptr<ActionPlanning> base_;
  std::int64_t samples_;
  std::shared_ptr<PlanDeciding> decider_;
  std::function<void(const DeliberationStep&)> onStep_;
};

}  // namespace orvane
