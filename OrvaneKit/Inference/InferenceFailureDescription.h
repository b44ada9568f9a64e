#pragma once

#include <string>

#include "OrvaneKit/Inference/InferenceError.h"

namespace orvane {

// The text of a failure as the agent's notes and logs print it: the case and
// its payload, texts quoted and escaped as PlanningError does it.
//   http(500)  transport("curl 7")  malformedResponse  invalidRequest("model")
//   skipped(unavailable)  skipped(capabilityUnsatisfied(required: 6, have: 1))
//   wrongObservation  unsupportedImage  missingMapping  cancelled
std::string description(const OpenAIClientError& error);
std::string description(const InferenceError& error);
std::string description(AdapterError error);
std::string description(const InferenceFailure& failure);

}  // namespace orvane
