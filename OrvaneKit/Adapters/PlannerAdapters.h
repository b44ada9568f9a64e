#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Inference/ModelAdapter.h"

namespace orvane {

// Planner models that answer with one JSON action object in their text.
class JSONToolPlannerAdapter final : public ModelAdapter {
public:
  static const ModelAdapterSpec& staticSpec();
  const ModelAdapterSpec& spec() const override { return staticSpec(); }
  // The configured system prompt, stating the coordinate convention the reply
  // is read in; the outcome line, then the goal and windows.
  std::expected<WireRequest, AdapterFailure> assemblePrompt(const InferenceObservation& observation,
                                                            const ResolvedSettings& settings) const override;
  // The first JSON object of the reply as one action.
  std::expected<ModelOutput, AdapterFailure> parse(const WireResponse& response,
                                                   const ParseContext& context) const override;
};

// Planner models with native tool calls: the whole catalogue is offered, its
// points described in the convention the calls are read in, and the calls up
// to the first `done` become the plan.
class NativeToolPlannerAdapter final : public ModelAdapter {
public:
  static const ModelAdapterSpec& staticSpec();
  const ModelAdapterSpec& spec() const override { return staticSpec(); }
  std::expected<WireRequest, AdapterFailure> assemblePrompt(const InferenceObservation& observation,
                                                            const ResolvedSettings& settings) const override;
  // Logs "native planner: no tool call this turn — falling back to rawText
  // JSON parse" when the reply holds no tool call, then reads its JSON text.
  std::expected<ModelOutput, AdapterFailure> parse(const WireResponse& response,
                                                   const ParseContext& context) const override;
};

// The prompt texts of the Holo GUI-agent family.
struct HoloAgentPrompt {
  // The step format the Holo parser reads: eleven lines, 914 bytes.
  static const std::string_view system;
  // "Task: <goal>", up to 12 windows, the prior steps, then the closing request.
  static std::string user(const std::string& goal, const std::vector<WindowInfo>& windows,
                          const std::vector<std::string>& history);
};

// Holo models: one JSON step per turn with a tool call on a 0…1000 grid. The
// step's note, thought and element travel as text beside the action and are
// collected in the turn state.
class HoloAgentLoopAdapter final : public ModelAdapter {
public:
  static const ModelAdapterSpec& staticSpec();
  static const std::string_view defaultSystemPrompt;
  const ModelAdapterSpec& spec() const override { return staticSpec(); }
  // Sends HoloAgentPrompt::system when the resolved prompt is empty or the
  // strict-JSON default, which this family's parser cannot read; a custom
  // prompt goes as it is.
  std::expected<WireRequest, AdapterFailure> assemblePrompt(const InferenceObservation& observation,
                                                            const ResolvedSettings& settings) const override;
  std::expected<ModelOutput, AdapterFailure> parse(const WireResponse& response,
                                                   const ParseContext& context) const override;
  // Appends a mixed output's non-empty text to the history.
  TurnState threadState(const TurnState& previous, const ModelOutput& output) const override;
};

}  // namespace orvane
