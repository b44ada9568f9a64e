/*
 * Builds the phrases that tell a model which coordinates to answer in. Each text function switches
 * on the kind of coordinate space and, for a grid, inserts its size through the shared helpers, so
 * the range and the corner agree in every phrase. The functions keep no state, and a change to one
 * kind's meaning has to be made in all of them.
 */
#include "OrvaneKit/Agent/CoordinateWording.h"

#include <cmath>

namespace orvane {
namespace {

// Drops the fraction, so 1279.9 gives "1279", and avoids the "1000.000000" that to_string gives
// for a double. NaN and infinity become "0" because casting them to an integer is undefined.
std::string whole(double value) {
  return std::isfinite(value) ? std::to_string(static_cast<long long>(value)) : std::string("0");
}

// "0–1000" for a square grid, "0–1280 by 0–720" otherwise.
std::string gridRange(Size grid) {
  if (grid.width == grid.height) return "0\u2013" + whole(grid.width);
  return "0\u2013" + whole(grid.width) + " by 0\u2013" + whole(grid.height);
}

// The grid's far corner as a point: "(1000, 1000)".
std::string gridCorner(Size grid) { return "(" + whole(grid.width) + ", " + whole(grid.height) + ")"; }

}  // namespace

std::string CoordinateWording::toolPoint(const ModelCoordinateSpace& space) {
  switch (space.kind) {
    case ModelCoordinateSpace::Kind::imagePixels: return "a pixel coordinate";
    case ModelCoordinateSpace::Kind::downsampledPixels: return "a " + gridRange(space.grid) + " grid coordinate";
    case ModelCoordinateSpace::Kind::normalizedUnit: return "a 0\u20131 fractional coordinate";
  }
  // Reached only by a kind outside the named cases, which is then worded as pixels; the other text
  // functions end the same way.
  return "a pixel coordinate";
}

std::string CoordinateWording::parameter(const ModelCoordinateSpace& space) {
  switch (space.kind) {
    case ModelCoordinateSpace::Kind::imagePixels: return "[x, y] pixel coordinate in the screenshot";
    // A grid of 1280 by 720 reads "0–1280 by 0–720" with the corner (1280, 720). The closing "not
    // pixels" matters most there, since such a grid looks like a screen size.
    case ModelCoordinateSpace::Kind::downsampledPixels:
      return "[x, y] on a " + gridRange(space.grid) + " grid over the screenshot: (0, 0) top-left, " +
             gridCorner(space.grid) + " bottom-right (not pixels)";
    case ModelCoordinateSpace::Kind::normalizedUnit:
      return "[x, y] as fractions 0\u20131 of the screenshot's width and height: (0, 0) top-left, (1, 1) "
             "bottom-right (not pixels)";
  }
  return "[x, y] pixel coordinate in the screenshot";
}

// Fractions are the one exception: with integers only, a model could name nothing but the edges 0
// and 1.
bool CoordinateWording::integral(const ModelCoordinateSpace& space) {
  return space.kind != ModelCoordinateSpace::Kind::normalizedUnit;
}

std::string CoordinateWording::contractSentence(const ModelCoordinateSpace& space) {
  switch (space.kind) {
    case ModelCoordinateSpace::Kind::imagePixels: return "Coordinates are pixel positions in the provided screenshot.";
    case ModelCoordinateSpace::Kind::downsampledPixels:
      return "Coordinates are integers on a " + gridRange(space.grid) +
             " grid laid over the provided screenshot, (0, 0) at the top-left and " + gridCorner(space.grid) +
             " at the bottom-right (NOT pixels).";
    case ModelCoordinateSpace::Kind::normalizedUnit:
      return "Coordinates are fractions from 0 to 1 of the provided screenshot's width and height, (0, 0) at the "
             "top-left and (1, 1) at the bottom-right (NOT pixels).";
  }
  return "Coordinates are pixel positions in the provided screenshot.";
}

std::string CoordinateWording::toolCallSentence(const ModelCoordinateSpace& space) {
  switch (space.kind) {
    case ModelCoordinateSpace::Kind::imagePixels:
      return "Use pixel coordinates read from the screenshot for click/move tools.";
    case ModelCoordinateSpace::Kind::downsampledPixels:
      return "Use coordinates on a " + gridRange(space.grid) + " grid over the screenshot ((0, 0) top-left, " +
             gridCorner(space.grid) + " bottom-right; NOT pixels) for click/move tools.";
    case ModelCoordinateSpace::Kind::normalizedUnit:
      return "Use fractions 0\u20131 of the screenshot's width and height ((0, 0) top-left, (1, 1) bottom-right; "
             "NOT pixels) for click/move tools.";
  }
  return "Use pixel coordinates read from the screenshot for click/move tools.";
}

}  // namespace orvane
