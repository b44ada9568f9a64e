#pragma once

#include <optional>

#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Actions/CoordinateMapping.h"
#include "OrvaneKit/Actions/ModelCoordinateSpace.h"

namespace orvane {

// What an adapter needs besides the reply to interpret coordinates.
struct ParseContext {
  ModelCoordinateSpace coordinateSpace;
  std::optional<AgentObservation> observation;  // absent for window descriptions

  // The mapping of the space and the observation; absent without an observation.
  std::optional<CoordinateMapping> mapping() const {
    if (!observation) return std::nullopt;
    return CoordinateMapping{coordinateSpace, *observation};
  }
};

}  // namespace orvane
