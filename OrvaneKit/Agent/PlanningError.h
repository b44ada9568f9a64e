#pragma once

#include <string>

namespace orvane {

// The error of planning and of decoding model output into actions.
struct PlanningError {
  enum class Code {
    malformedToolOutput,     // the model's output cannot be turned into an action; `text` says why
    refused,                 // carries a text
    modelUnavailable,        // no planning model can be used
    coordinatesOutOfBounds,  // a model point maps outside the observed display
  };

  Code code = Code::malformedToolOutput;
  std::string text;

  static PlanningError malformedToolOutput(std::string why) { return {Code::malformedToolOutput, std::move(why)}; }
  static PlanningError refused(std::string why) { return {Code::refused, std::move(why)}; }
  static PlanningError modelUnavailable() { return {Code::modelUnavailable, {}}; }
  static PlanningError coordinatesOutOfBounds() { return {Code::coordinatesOutOfBounds, {}}; }

  bool operator==(const PlanningError&) const = default;
};

}  // namespace orvane
