/*
 * Turns tool definitions from JSON text into parsed values on the way to the model, and gathers
 * the generated events into one reply on the way back. The collecting loop passes tool calls
 * through wireCall, so their arguments leave here as text. Nothing is kept between calls.
 */
#include "OrvaneMLX/MLXToolBridge.h"

namespace orvane::MLXToolBridge {

std::vector<nlohmann::json> toolSpecs(const std::vector<WireToolSpec>& specs) {
  std::vector<nlohmann::json> tools;
  tools.reserve(specs.size());
  for (const WireToolSpec& spec : specs) {
    auto value = nlohmann::json::parse(spec.json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    tools.push_back(std::move(value));
  }
  return tools;
}

std::expected<WireResponse, LocalRuntimeError> collect(VLMGenerationStream& stream, std::stop_token stop) {
  std::string text;
  std::vector<WireToolCall> calls;
  while (true) {
    auto event = stream.next(stop);
    if (!event) return std::unexpected(event.error());
    // Two levels are unwrapped here: the outer result carries an error, while an empty inner value
    // marks the normal end of the stream.
    if (!*event) break;
    if (const auto* chunk = std::get_if<std::string>(&**event)) {
      text += *chunk;
    } else if (const auto* call = std::get_if<VLMToolCall>(&**event)) {
      calls.push_back(wireCall(*call));
    }
  }
  WireResponse response{std::move(text), std::nullopt};
  if (!calls.empty()) response.toolCalls = std::move(calls);
  return response;
}

WireToolCall wireCall(const VLMToolCall& call) {
  std::string arguments;
  try {
    // nlohmann::json keeps object keys sorted, so dump() gives compact text
    // with sorted keys at every level.
    arguments = call.arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    arguments = "{}";
  }
  return WireToolCall{call.name, std::move(arguments)};
}

}  // namespace orvane::MLXToolBridge
