#pragma once

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaneKit/Agent/AgentAction.h"
#include "OrvaneKit/Agent/ComputerToolInput.h"
#include "OrvaneKit/Agent/CoordinateMapping.h"
#include "OrvaneKit/Agent/PlanningError.h"
#include "OrvaneKit/Inference/WireTool.h"

namespace orvane {

// Turns tool calls and JSON action objects into actions in desktop points.
struct ComputerUseToolDecoder {
  static std::expected<AgentAction, PlanningError> decode(const ComputerToolInput& input,
                                                          const CoordinateMapping& mapping);
  // Arguments that are not a JSON object are read as an empty object; the
  // call's name replaces any "action" they hold.
  static std::expected<AgentAction, PlanningError> decode(const WireToolCall& call, const CoordinateMapping& mapping);
};

// Reads chords such as "cmd+shift+s" or "Return".
struct KeyChordParser {
  struct Chord {
    std::vector<Modifier> modifiers;  // in the order written, repeats kept
    KeyCode key;
    bool operator==(const Chord&) const = default;
  };

  static std::expected<Chord, PlanningError> parse(std::string_view chord);
  // A named key ("return", "esc", "left"), or one letter or digit.
  static std::optional<KeyCode> keyCode(std::string_view name);
};

}  // namespace orvane
