#pragma once

#include "OrvaneKit/Inference/ModelAdapter.h"

namespace orvane {

// The adapter of the window-describe task, for any vision-language model: the
// window's PNG goes out with the describe prompt as the system prompt, and
// the trimmed reply comes back as the description.
class DescribeAdapter final : public ModelAdapter {
public:
  static const ModelAdapterSpec& staticSpec();
  const ModelAdapterSpec& spec() const override { return staticSpec(); }

  // Only a window observation holding PNG bytes; the agent case is
  // wrongObservation, a deferred image unsupportedImage.
  std::expected<WireRequest, AdapterFailure> assemblePrompt(const InferenceObservation& observation,
                                                            const ResolvedSettings& settings) const override;
  // Never fails: the reply text trimmed, confidence 0.8, or 0 when empty.
  std::expected<ModelOutput, AdapterFailure> parse(const WireResponse& response,
                                                   const ParseContext& context) const override;
};

}  // namespace orvane
