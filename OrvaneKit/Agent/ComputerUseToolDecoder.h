#pragma once

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Actions/CoordinateMapping.h"
#include "OrvaneKit/Actions/KeyChordParser.h"
#include "OrvaneKit/Actions/PlanningError.h"
#include "OrvaneKit/Agent/ComputerToolInput.h"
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

}  // namespace orvane
