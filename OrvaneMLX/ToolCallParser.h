#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "OrvaneMLX/VLMRuntime.h"

namespace orvane {

// Finds the tool calls in a model's generated text, in the forms the chat
// templates of the supported models teach:
//   <tool_call>{"name": "f", "arguments": {...}}</tool_call>          (Qwen, Hermes)
//   <|tool_call_start|>[f(a=1, b="x"), g()]<|tool_call_end|>             (LFM2)
// The text outside the call blocks is kept as the reply text. A block whose
// content does not parse stays in the text unchanged.
struct ToolCallParser {
  ToolCallParser() = delete;

  struct Result {
    std::string text;
    std::vector<VLMToolCall> calls;
    bool operator==(const Result&) const = default;
  };

  static Result parse(std::string_view generated);

  // A call written as a Python-style function call ("f(a=1, b='x')"); none
  // when it is not one.
  static std::optional<VLMToolCall> parsePythonCall(std::string_view text);
};

}  // namespace orvane
