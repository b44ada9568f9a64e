#pragma once

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The convention in which a model states the points it names on an image:
//   downsampledPixels  a position on a grid of `grid` stretched over the whole
//                      image (a 0…1000 grid is downsampledPixels of 1000 × 1000)
//   imagePixels        a pixel of the image as sent
//   normalizedUnit     fractions of the image's width and height, 0…1
struct ModelCoordinateSpace {
  enum class Kind { downsampledPixels, imagePixels, normalizedUnit };

  Kind kind = Kind::imagePixels;
  Size grid;  // read only for downsampledPixels

  static constexpr ModelCoordinateSpace downsampledPixels(Size grid) {
    return {Kind::downsampledPixels, grid};
  }
  static constexpr ModelCoordinateSpace imagePixels() { return {Kind::imagePixels, {}}; }
  static constexpr ModelCoordinateSpace normalizedUnit() { return {Kind::normalizedUnit, {}}; }

  // A model point as a pixel of an image of `imageSize` pixels. Nothing is
  // rounded or clamped; a grid side that is not positive maps with factor 1.
  Point toImagePixels(Point modelPoint, Size imageSize) const;

  // The grid takes part only for downsampledPixels.
  bool operator==(const ModelCoordinateSpace& other) const {
    if (kind != other.kind) return false;
    return kind != Kind::downsampledPixels || grid == other.grid;
  }
};

}  // namespace orvane
