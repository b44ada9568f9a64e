#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Inference/OutcomeFeedback.h"
#include "OrvaneKit/Inference/WireTool.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One request to a model, whatever carries it.
struct WireRequest {
  std::string systemPrompt;
  std::string userText;                             // may be empty
  std::optional<std::vector<std::uint8_t>> image;   // one PNG image sent with the turn
  std::int64_t maxTokens = 0;                       // upper bound of generated tokens
  std::optional<std::vector<WireToolSpec>> toolSpecs;  // absent when no tools are offered
  std::optional<OutcomeFeedback> outcome;           // the previous action's outcome

  // JSON object with the field names as keys; the image as standard base64 text.
  // Absent optionals are left out.
  nlohmann::json toJSON() const;
  static std::expected<WireRequest, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const WireRequest&) const = default;
};

}  // namespace orvane
