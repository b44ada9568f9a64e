/*
 * Asks a base planner for several plans in one turn and returns the one a decider picks. Samples
 * run one after another with the same arguments, and successful ones are collected in order, which
 * the majority vote relies on to settle ties. Progress goes to an optional callback, on the
 * calling thread.
 */
#include "OrvaneKit/Agent/DeliberatingPlanner.h"

#include <map>

namespace orvane {
namespace {

std::string firstPreview(const std::vector<AgentAction>& plan) {
  return plan.empty() ? "(none)" : plan.front().previewDescription();
}

}  // namespace

std::vector<AgentAction> MajorityVotePlanDecider::decide(const std::vector<std::vector<AgentAction>>& candidates) const {
  // Points into candidates, so plans are not copied until one is returned.
  std::vector<const std::vector<AgentAction>*> kept;
  for (const auto& plan : candidates) {
    if (!plan.empty()) kept.push_back(&plan);
  }
  if (kept.empty()) return candidates.empty() ? std::vector<AgentAction>{} : candidates.front();
  std::map<std::string, int> counts;
  for (const auto* plan : kept) ++counts[plan->front().previewDescription()];
  int best = 0;
  for (const auto& [key, count] : counts) best = std::max(best, count);
  // Walks in sample order, not map order, so the earliest plan wins a tie: first actions A, B, B,
  // A count 2 each and give the first A plan. The plan is returned whole; later actions are not
  // compared.
  for (const auto* plan : kept) {
    if (counts[plan->front().previewDescription()] == best) return *plan;
  }
  return *kept.front();
}

DeliberatingPlanner::DeliberatingPlanner(std::shared_ptr<ActionPlanning> base, std::int64_t samples,
                                         std::shared_ptr<PlanDeciding> decider,
                                         std::function<void(const DeliberationStep&)> onStep)
    : base_(std::move(base)), samples_(samples < 2 ? 1 : samples), decider_(std::move(decider)), onStep_(std::move(onStep)) {}

PlanResult DeliberatingPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                     const std::vector<WindowInfo>& context, std::stop_token stop) {
  return plan(goal, observation, context, std::nullopt, stop);
}

PlanResult DeliberatingPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                     const std::vector<WindowInfo>& context,
                                     const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) {
  // With one sample the decider is not asked and no steps are reported.
  if (samples_ == 1) return base_->plan(goal, observation, context, outcome, stop);
  auto send = [this](DeliberationStep step) {
    if (onStep_) onStep_(step);
  };
  std::vector<std::vector<AgentAction>> candidates;
  std::optional<InferenceFailure> lastError;
  for (std::int64_t i = 0; i < samples_; ++i) {
    PlanResult sample = base_->plan(goal, observation, context, outcome, stop);
    if (sample) {
      // The preview must be taken before the plan is moved away below. An empty plan counts as a
      // success, shown as "(none)".
      send({DeliberationStep::Proposed{i, firstPreview(*sample)}});
      candidates.push_back(std::move(*sample));
      continue;
    }
    // Plans gathered so far are dropped, so a cancelled turn does not return an action.
    if (std::holds_alternative<Cancelled>(sample.error())) return std::unexpected(InferenceFailure(Cancelled{}));
    lastError = sample.error();
    send({DeliberationStep::Proposed{i, "(sample failed)"}});
  }
  if (candidates.empty()) return std::unexpected(lastError.value_or(InferenceFailure(PlanningError::modelUnavailable())));
  std::vector<AgentAction> chosen = decider_->decide(candidates);
  // Counts the successful samples, not those asked for: three samples with one failure report 2.
  send({DeliberationStep::Decided{firstPreview(chosen), static_cast<std::int64_t>(candidates.size())}});
  return chosen;
}

}  // namespace orvane
