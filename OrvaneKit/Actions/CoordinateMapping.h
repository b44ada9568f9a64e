#pragma once

#include <optional>

#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Actions/ModelCoordinateSpace.h"

namespace orvane {

// A model's coordinate convention together with the screenshot its points refer
// to; every parser of model output maps points through one.
struct CoordinateMapping {
  ModelCoordinateSpace space;
  AgentObservation observation;

  // The desktop point of a model point, through the observation's own chain
  // when it has one, else the default chain; nothing when the point falls
  // outside the display bounds (all four edges inclusive) or is not a number.
  std::optional<Point> toGlobalPoint(Point modelPoint) const;
  // The image pixel of a model point, by the space alone.
  Point toImagePixels(Point modelPoint) const;
};

}  // namespace orvane
