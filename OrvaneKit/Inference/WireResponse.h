#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Inference/WireTool.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One reply of a model: its text (possibly empty) and its native tool calls in
// the order it made them.
struct WireResponse {
  std::string rawText;
  std::optional<std::vector<WireToolCall>> toolCalls;

  nlohmann::json toJSON() const;
  static std::expected<WireResponse, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const WireResponse&) const = default;
};

}  // namespace orvane
