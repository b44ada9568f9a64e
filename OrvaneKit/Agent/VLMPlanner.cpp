#include "OrvaneKit/Agent/VLMPlanner.h"

#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Inference/InferenceOrchestrator.h"
#include "OrvaneKit/Inference/SettingsLayering.h"

namespace orvane {

VLMPlanner::VLMPlanner(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
                       ModelCoordinateSpace space, std::int64_t maxTokens, std::string systemPrompt,
                       bool conversational)
    : transport_(std::move(transport)),
      adapter_(std::move(adapter)),
      space_(space),
      maxTokens_(maxTokens),
      systemPrompt_(std::move(systemPrompt)),
      conversational_(conversational) {}

PlanResult VLMPlanner::plan(const std::string& goal, const AgentObservation& observation,
                            const std::vector<WindowInfo>& context, std::stop_token stop) {
  return plan(goal, observation, context, std::nullopt, stop);
}

PlanResult VLMPlanner::plan(const std::string& goal, const AgentObservation& observation,
                            const std::vector<WindowInfo>& context, const std::optional<OutcomeFeedback>& outcome,
                            std::stop_token stop) {
  const CapabilitySet planAndAct{CapabilitySet::plan, CapabilitySet::act};
  const ResolvedSettings defaults{std::string(AgentPlannerPrompt::system), maxTokens_, std::nullopt, 1, std::nullopt,
                                  planAndAct, std::nullopt};
  const SettingsOverride layer{systemPrompt_, maxTokens_, std::nullopt, std::nullopt, space_, planAndAct, std::nullopt};
  const ResolvedSettings settings = resolve({layer}, defaults);

  const InferenceObservation input = InferenceObservation::agent(goal, observation, context, outcome);
  const ParseContext parseContext{space_, observation};
  std::optional<ConversationToken> conversation;
  {
    std::lock_guard lock(mutex_);
    conversation = conversation_;
  }

  const InferenceOrchestrator orchestrator(transport_);
  auto result = orchestrator.run(*adapter_, input, settings, parseContext, TurnState::empty(), CapabilitySet::plan,
                                 conversation, stop);
  if (!result) return std::unexpected(result.error());
  if (const auto* actions = std::get_if<ModelOutput::Actions>(&result->output.value)) return actions->actions;
  if (const auto* mixed = std::get_if<ModelOutput::Mixed>(&result->output.value)) return mixed->actions;
  return std::vector<AgentAction>{};
}

void VLMPlanner::idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) {
  transport_->idleSweep(policy, now);
}

void VLMPlanner::beginGoal(const std::string&) {
  // A token still held from an earlier goal is replaced, not closed.
  std::optional<ConversationToken> opened;
  if (conversational_) opened = transport_->openConversation(maxTokens_, {});
  std::lock_guard lock(mutex_);
  conversation_ = std::move(opened);
}

void VLMPlanner::endGoal() {
  std::optional<ConversationToken> held;
  {
    std::lock_guard lock(mutex_);
    held = std::exchange(conversation_, std::nullopt);
  }
  if (held) transport_->closeConversation(*held);
}

}  // namespace orvane
