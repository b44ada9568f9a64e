#pragma once

#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

struct AgentObservation;
struct ModelCoordinateSpace;

// One per-axis affine step between two frames: (x * scale.dx + offset.x, y * scale.dy + offset.y).
// The axes never mix.
struct PixelTransform {
  struct Vector {
    double dx = 1;
    double dy = 1;
    bool operator==(const Vector&) const = default;
  };

  Vector scale;
  Point offset;
  std::string label;

  static PixelTransform identity() { return {{1, 1}, {0, 0}, "identity"}; }
  static PixelTransform translate(Point by, std::string label) { return {{1, 1}, by, std::move(label)}; }
  static PixelTransform scaling(double factor, std::string label) { return {{factor, factor}, {0, 0}, std::move(label)}; }
  // Cut `region` out of the frame and enlarge it by `upscale`.
  static PixelTransform crop(Rect region, double upscale, std::string label) {
    return {{upscale, upscale}, {-region.origin.x * upscale, -region.origin.y * upscale}, std::move(label)};
  }

  Point apply(Point p) const;
  // Per axis (p - offset) / scale; 0 on an axis whose scale is zero.
  Point invert(Point p) const;
  // This step followed by `next`, with the labels joined by "→".
  PixelTransform then(const PixelTransform& next) const;

  bool operator==(const PixelTransform&) const = default;
};

// The steps from desktop points to a model's coordinates, first step first.
// An empty chain maps every point to itself.
struct CoordinateChain {
  std::vector<PixelTransform> transforms;

  CoordinateChain appending(PixelTransform step) const;
  // Applies every step in order.
  Point toModel(Point p) const;
  // Inverts every step, last first.
  Point resolveToDesktop(Point p) const;
  // identity followed by every step; an empty chain composes to identity.
  PixelTransform composed() const;
  // The non-empty labels joined by " → ".
  std::string provenance() const;

  // The default chain: "display" (to display-relative points), "backingScale"
  // (to image pixels), then "normalize" or "downsample" for those spaces.
  static CoordinateChain forObservation(const AgentObservation& observation, const ModelCoordinateSpace& space);

  bool operator==(const CoordinateChain&) const = default;
};

}  // namespace orvane
