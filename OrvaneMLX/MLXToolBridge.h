#pragma once

#include <expected>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Inference/WireRequest.h"
#include "OrvaneKit/Inference/WireResponse.h"
#include "OrvaneMLX/VLMRuntime.h"

namespace orvane {

// Converts between the wire types and the runtime's tool definitions and
// generation events. Stateless, silent, and never an error of its own.
namespace MLXToolBridge {

// The tool definitions for the runtime, in input order; a spec whose text is
// not a JSON object is left out.
std::vector<nlohmann::json> toolSpecs(const std::vector<WireToolSpec>& specs);

// Reads the stream to its end: all text chunks joined, the tool calls in
// arrival order (absent when none came). The stream's error is passed on and
// the partial text dropped.
std::expected<WireResponse, LocalRuntimeError> collect(VLMGenerationStream& stream, std::stop_token stop = {});

// The call with its arguments as compact JSON with sorted keys; "{}" when they
// cannot be written as UTF-8 text.
WireToolCall wireCall(const VLMToolCall& call);

}  // namespace MLXToolBridge
}  // namespace orvane
