#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"
#include "OrvaneKit/Inference/WireTool.h"

namespace orvane {

// The function tools offered to planning models that call tools natively: the
// sixteen action tools, then one per standard shortcut.
struct AgentToolSpecs {
  // The 27 tool names in catalogue order.
  static std::span<const std::string> actionNames();
  // One definition per name, in order; built afresh on each call. The point
  // tools describe their points in `space`, the convention the calls are read
  // in (pixels of the screenshot when not given).
  static std::vector<WireToolSpec> all(const ModelCoordinateSpace& space = ModelCoordinateSpace::imagePixels());
  // The compact JSON text of a tool's definition, keys sorted; a name outside
  // the catalogue is described by its own name with no parameters.
  static std::string schema(std::string_view name,
                            const ModelCoordinateSpace& space = ModelCoordinateSpace::imagePixels());
};

}  // namespace orvane
