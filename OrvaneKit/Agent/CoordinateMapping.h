#pragma once

#include "OrvaneKit/Agent/AgentObservation.h"
#include "OrvaneKit/Agent/ModelCoordinateSpace.h"

namespace orvane {

// A model's coordinate convention together with the screenshot its points refer
// to; every parser of model output maps points through one.
struct CoordinateMapping {
  ModelCoordinateSpace space;
  AgentObservation observation;
};

}  // namespace orvane
