/*
 * Renders a failure as its case name plus payload. The InferenceFailure overload visits the
 * variant and passes each alternative to its own overload, except PlanningError, which describes
 * itself, and Cancelled, which is a fixed word.
 */
#include "OrvaneKit/Inference/InferenceFailureDescription.h"

namespace orvane {

std::string description(const OpenAIClientError& error) {
  switch (error.kind) {
    case OpenAIClientError::Kind::http: return "http(" + std::to_string(error.status) + ")";
    case OpenAIClientError::Kind::transport: return "transport(" + quotedLiteral(error.detail) + ")";
    case OpenAIClientError::Kind::malformedResponse:
      // An empty detail drops the parentheses here, while transport and invalidRequest keep
      // theirs.
      return error.detail.empty() ? "malformedResponse" : "malformedResponse(" + quotedLiteral(error.detail) + ")";
    case OpenAIClientError::Kind::invalidRequest: return "invalidRequest(" + quotedLiteral(error.detail) + ")";
  }
  // Reached only if kind holds a value outside the cases above.
  return "malformedResponse";
}

std::string description(const InferenceError& error) {
  if (const auto* missing = std::get_if<InferenceSkipReason::CapabilityUnsatisfied>(&error.reason.value)) {
    // The sets print as decimal sums of their flags: plan and act required is 2 + 4, so 6.
    return "skipped(capabilityUnsatisfied(required: " + std::to_string(missing->required.rawValue) +
           ", have: " + std::to_string(missing->have.rawValue) + "))";
  }
  return "skipped(unavailable)";
}

std::string description(AdapterError error) {
  switch (error) {
    case AdapterError::wrongObservation: return "wrongObservation";
    case AdapterError::unsupportedImage: return "unsupportedImage";
    case AdapterError::missingMapping: return "missingMapping";
  }
  return "wrongObservation";
}

std::string description(const InferenceFailure& failure) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, PlanningError>) {
          return e.description();
        } else if constexpr (std::is_same_v<T, Cancelled>) {
          // Passed to description, a Cancelled would convert back to InferenceFailure and re-enter
          // this visitor.
          return "cancelled";
        } else {
          return description(e);
        }
      },
      failure);
}

}  // namespace orvane
