#pragma once

#include <string>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"

namespace orvane {

// How the texts sent to a planning model name the coordinates its reply is
// read in, so that the tool catalogue, the prompt and the decoder agree: a
// model told "pixels" and read on a 0…1000 grid (or the other way round)
// clicks somewhere else than it pointed.
struct CoordinateWording {
  // The point a tool takes: "a pixel coordinate", "a 0–1000 grid coordinate",
  // "a 0–1 fractional coordinate".
  static std::string toolPoint(const ModelCoordinateSpace& space);
  // The description of a coordinate parameter: "[x, y] pixel coordinate in the
  // screenshot" and its counterparts.
  static std::string parameter(const ModelCoordinateSpace& space);
  // Whether the parameter's items are integers (pixels, grid) or fractions.
  static bool integral(const ModelCoordinateSpace& space);
  // The sentence of the JSON contract: "Coordinates are pixel positions in the
  // provided screenshot." and its counterparts.
  static std::string contractSentence(const ModelCoordinateSpace& space);
  // The sentence of the tool-call contract: "Use pixel coordinates read from
  // the screenshot for click/move tools." and its counterparts.
  static std::string toolCallSentence(const ModelCoordinateSpace& space);
};

}  // namespace orvane
