#pragma once

#include <variant>

#include "OrvaneKit/Actions/PlanningError.h"
#include "OrvaneKit/Inference/AdapterError.h"
#include "OrvaneKit/Inference/Cancelled.h"
#include "OrvaneKit/Inference/CapabilitySet.h"
#include "OrvaneKit/Inference/MLXTransportError.h"
#include "OrvaneKit/Support/HTTP/OpenAIClientError.h"

namespace orvane {

// Why the orchestrator did not run a turn.
struct InferenceSkipReason {
  // The caller required capabilities that the settings and the adapter together lack.
  struct CapabilityUnsatisfied {
    CapabilitySet required;
    CapabilitySet have;
    bool operator==(const CapabilityUnsatisfied&) const = default;
  };
  // The transport said it cannot serve now.
  struct Unavailable {
    bool operator==(const Unavailable&) const = default;
  };

  std::variant<CapabilityUnsatisfied, Unavailable> value;

  static InferenceSkipReason capabilityUnsatisfied(CapabilitySet required, CapabilitySet have) {
    return {CapabilityUnsatisfied{required, have}};
  }
  static InferenceSkipReason unavailable() { return {Unavailable{}}; }

  bool operator==(const InferenceSkipReason&) const = default;
};

// The orchestrator's own error: a skipped turn. No message text of its own.
struct InferenceError {
  InferenceSkipReason reason;  // the one case, `skipped`, and its reason

  static InferenceError skipped(InferenceSkipReason reason) { return {std::move(reason)}; }

  bool operator==(const InferenceError&) const = default;
};

// What a transport's `infer` may fail with, passed on unchanged.
using TransportError = std::variant<OpenAIClientError, MLXTransportError, LocalRuntimeError, Cancelled>;

// What an adapter's `assemblePrompt` and `parse` may fail with, passed on unchanged.
using AdapterFailure = std::variant<AdapterError, PlanningError>;

// Everything a turn may fail with: the orchestrator's skips, the adapter's and
// the transport's errors unchanged, or cancellation.
using InferenceFailure = std::variant<InferenceError, AdapterError, PlanningError, OpenAIClientError,
                                      MLXTransportError, LocalRuntimeError, Cancelled>;

// Re-wraps a narrower error variant as a wider one holding the same alternative.
template <class Wide, class... Narrow>
Wide widenError(const std::variant<Narrow...>& error) {
  return std::visit([](const auto& e) -> Wide { return e; }, error);
}

}  // namespace orvane
