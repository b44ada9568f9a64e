#pragma once

#include <span>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Image/RGBAImage.h"

namespace orvane {

// Draws the points a model named onto its screenshot, so a developer can see
// where the agent meant to act. Pure pixel work; any thread.
struct TraceMarkPainter {
  TraceMarkPainter() = delete;

  // Stroke width for an image `imageWidth` pixels wide: the larger of width / 400 and 2.
  static double lineWidth(int imageWidth);
  // Ring radius: the larger of width / 80 and 8.
  static double ringRadius(int imageWidth);

  // For each point in order (image pixels, origin top left), strokes a
  // horizontal and a vertical line across the whole image through it, then a
  // ring around it, in red at 90 % opacity with antialiased edges. Points that
  // are not finite draw nothing; a malformed image is left alone.
  static void draw(RGBAImage& image, std::span<const Point> points);
};

}  // namespace orvane
