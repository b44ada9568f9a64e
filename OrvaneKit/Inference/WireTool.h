#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One tool definition as the JSON text of an OpenAI-style function tool.
struct WireToolSpec {
  std::string json;

  nlohmann::json toJSON() const;
  static std::expected<WireToolSpec, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const WireToolSpec&) const = default;
};

// One native tool call a model made: the tool's name and the text of its
// arguments object, kept as text.
struct WireToolCall {
  std::string name;
  std::string argumentsJSON;

  nlohmann::json toJSON() const;
  static std::expected<WireToolCall, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const WireToolCall&) const = default;
};

}  // namespace orvane
