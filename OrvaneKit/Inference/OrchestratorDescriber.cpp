#include "OrvaneKit/Inference/OrchestratorDescriber.h"

#include "OrvaneKit/Inference/InferenceFailureDescription.h"
#include "OrvaneKit/Inference/InferenceOrchestrator.h"

namespace orvane {

OrchestratorDescriber::OrchestratorDescriber(std::shared_ptr<InferenceTransport> transport,
                                             std::shared_ptr<const ModelAdapter> adapter, std::int64_t maxTokens,
                                             std::string label)
    : transport_(std::move(transport)), adapter_(std::move(adapter)), maxTokens_(maxTokens), label_(std::move(label)) {}

std::expected<WindowDescription, InferenceFailure> OrchestratorDescriber::describeTurn(const CapturedImage& image,
                                                                                      const std::string& prompt,
                                                                                      std::stop_token stop) const {
  ResolvedSettings defaults;
  defaults.systemPrompt = prompt;
  defaults.maxTokens = maxTokens_;
  defaults.maxImages = 1;
  defaults.capabilities = CapabilitySet::describe;
  SettingsOverride layer;
  layer.systemPrompt = prompt;
  layer.maxTokens = maxTokens_;
  layer.allowedCapabilities = CapabilitySet::describe;
  const ResolvedSettings settings = resolve({layer}, defaults);

  const InferenceOrchestrator orchestrator(transport_);
  auto result = orchestrator.run(*adapter_, InferenceObservation::window(image), settings,
                                 ParseContext{ModelCoordinateSpace::imagePixels(), std::nullopt}, TurnState::empty(),
                                 CapabilitySet::describe, std::nullopt, stop);
  if (!result) return std::unexpected(result.error());
  if (const auto* text = std::get_if<ModelOutput::Text>(&result->output.value)) return text->description;
  return WindowDescription{"", 0};
}

std::expected<WindowDescription, DescribeError> OrchestratorDescriber::describe(const CapturedImage& image,
                                                                               const std::string& prompt,
                                                                               std::stop_token stop) {
  auto described = describeTurn(image, prompt, stop);
  if (described) return *described;
  const InferenceFailure& failure = described.error();
  if (std::holds_alternative<Cancelled>(failure)) return std::unexpected(DescribeError::cancelled());
  if (std::holds_alternative<AdapterError>(failure) || std::holds_alternative<InferenceError>(failure)) {
    return std::unexpected(DescribeError::unsupported(description(failure)));
  }
  return std::unexpected(DescribeError::failed(description(failure)));
}

}  // namespace orvane
