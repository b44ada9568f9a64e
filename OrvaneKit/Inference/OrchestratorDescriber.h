#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "OrvaneKit/Inference/InferenceError.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Inference/ModelAdapter.h"
#include "OrvaneKit/WindowSearch/WindowDescribing.h"

namespace orvane {

// Describes windows with a vision-language model: one stand-alone inference
// turn of a model adapter over a transport per description. Lifecycle calls
// go to the transport. Immutable; descriptions may run from several threads.
class OrchestratorDescriber final : public WindowDescribing {
public:
  OrchestratorDescriber(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
                        std::int64_t maxTokens, std::string label);

  std::string label() const override { return label_; }
  bool prepare(std::stop_token stop) override { return transport_->prepare(stop); }
  bool isAvailable(std::stop_token stop) override { return transport_->isAvailable(stop); }
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now,
                 std::stop_token) override {
    transport_->idleSweep(policy, now);
  }
  // describeTurn with its failure folded into a DescribeError (cancelled,
  // unsupported for adapter and capability refusals, failed otherwise).
  std::expected<WindowDescription, DescribeError> describe(const CapturedImage& image, const std::string& prompt,
                                                           std::stop_token stop) override;

  // One turn with the prompt as system prompt and the describer's token
  // limit; a non-text output is an empty description with confidence 0. The
  // orchestrator's, adapter's and transport's errors come back unchanged.
  std::expected<WindowDescription, InferenceFailure> describeTurn(const CapturedImage& image,
                                                                  const std::string& prompt,
                                                                  std::stop_token stop) const;

  std::int64_t maxTokens() const { return maxTokens_; }

private:
  std::shared_ptr<InferenceTransport> transport_;
  std::shared_ptr<const ModelAdapter> adapter_;
  std::int64_t maxTokens_;
  std::string label_;
};

}  // namespace orvane
