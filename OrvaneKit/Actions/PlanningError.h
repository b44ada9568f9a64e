#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// `text` as a double-quoted string literal: quotation marks, backslashes, line
// feeds, returns and tabs escaped with a backslash, other control characters
// written as \u{1B}.
std::string quotedLiteral(std::string_view text);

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
  // The model's whole reply when it answered in words with no action in it,
  // no tool call and no JSON object: after a step, that is how a model says it
  // has finished. It rides along and takes no part in equality.
  std::optional<std::string> words;

  static PlanningError malformedToolOutput(std::string why) { return {Code::malformedToolOutput, std::move(why), std::nullopt}; }
  static PlanningError refused(std::string why) { return {Code::refused, std::move(why), std::nullopt}; }
  static PlanningError modelUnavailable() { return {Code::modelUnavailable, {}, std::nullopt}; }
  static PlanningError coordinatesOutOfBounds() { return {Code::coordinatesOutOfBounds, {}, std::nullopt}; }

  // "modelUnavailable", "coordinatesOutOfBounds", or the case name with the
  // message as an escaped, quoted string: malformedToolOutput("missing \"x\"").
  std::string description() const;

  bool operator==(const PlanningError& other) const { return code == other.code && text == other.text; }
};

}  // namespace orvane
