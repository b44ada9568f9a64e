#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"
#include "OrvaneKit/Agent/ActionPlanning.h"
#include "OrvaneKit/Inference/ConversationToken.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Inference/ModelAdapter.h"

namespace orvane {

// The agent's default planner: each turn runs one adapter through the
// inference orchestrator over its transport. Its only state is the
// conversation token of the current goal, guarded by its own mutex and never
// held across a transport call.
class VLMPlanner final : public ActionPlanning {
public:
  VLMPlanner(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
             ModelCoordinateSpace space, std::int64_t maxTokens, std::string systemPrompt, bool conversational);

  using ActionPlanning::plan;
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  std::stop_token stop) override;
  // One turn: the planner's settings over the model defaults, the token read
  // once, `plan` required. A `text` or `regions` output is an empty plan.
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) override;
  // Hands the policy to the transport; touches no planner state.
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) override;
  // Opens the goal's conversation when conversational; otherwise forgets any token.
  void beginGoal(const std::string& goal) override;
  // Closes the held conversation once.
  void endGoal() override;

private:
  const std::shared_ptr<InferenceTransport> transport_;
  const std::shared_ptr<const ModelAdapter> adapter_;
  const ModelCoordinateSpace space_;
  const std::int64_t maxTokens_;
  const std::string systemPrompt_;
  const bool conversational_;

  std::mutex mutex_;
  std::optional<ConversationToken> conversation_;
};

}  // namespace orvane
