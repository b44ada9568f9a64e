/*
 * Sends a window's PNG to a vision model and wraps its trimmed reply as a description. The request
 * carries no user text; the instructions travel in the system prompt alone.
 */
#include "OrvaneKit/Adapters/DescribeAdapter.h"

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {

const ModelAdapterSpec& DescribeAdapter::staticSpec() {
  static const ModelAdapterSpec spec{"vlm.describe", "Window Describe VLM", ModelModality::vision,
                                     CapabilitySet::describe, false, false};
  return spec;
}

std::expected<WireRequest, AdapterFailure> DescribeAdapter::assemblePrompt(const InferenceObservation& observation,
                                                                           const ResolvedSettings& settings) const {
  // get_if gives null for any other observation case, which is reported before the image is looked
  // at.
  const auto* window = std::get_if<InferenceObservation::Window>(&observation.value);
  if (window == nullptr) return std::unexpected(AdapterFailure(AdapterError::wrongObservation));
  const auto* png = window->image.handle.pngBytes();
  if (png == nullptr) return std::unexpected(AdapterFailure(AdapterError::unsupportedImage));
  // Fields not set here keep their WireRequest defaults.
  WireRequest request;
  request.systemPrompt = settings.systemPrompt;
  request.image = *png;  // as captured: no scaling or re-encoding
  request.maxTokens = settings.maxTokens;
  return request;
}

std::expected<ModelOutput, AdapterFailure> DescribeAdapter::parse(const WireResponse& response,
                                                                  const ParseContext&) const {
  std::string text(trimWhitespaceAndNewlines(response.rawText));
  // Must be computed before `text` is moved into the description below, since a moved-from string
  // no longer tells whether the reply was empty.
  const double confidence = text.empty() ? 0.0 : 0.8;
  return ModelOutput::text(WindowDescription{std::move(text), confidence});
}

}  // namespace orvane
