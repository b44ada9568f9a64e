/*
 * Carries points between the desktop and the coordinates a model works in, through an ordered list
 * of scale-and-offset steps. forObservation() builds that list from a capture, toModel() runs it
 * forwards and resolveToDesktop() undoes it from the last step to the first. toGlobalPoint() uses
 * the capture's own chain when it has one, and refuses results that fall off the display.
 */
#include "OrvaneKit/Actions/CoordinateChain.h"

#include <algorithm>
#include <cmath>

#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Actions/CoordinateMapping.h"
#include "OrvaneKit/Actions/ModelCoordinateSpace.h"

namespace orvane {

Point PixelTransform::apply(Point p) const { return {p.x * scale.dx + offset.x, p.y * scale.dy + offset.y}; }

// Removes the offset before dividing, the reverse of apply(). A zero scale has no inverse, so that
// axis answers 0.
Point PixelTransform::invert(Point p) const {
  return {scale.dx != 0 ? (p.x - offset.x) / scale.dx : 0, scale.dy != 0 ? (p.y - offset.y) / scale.dy : 0};
}

PixelTransform PixelTransform::then(const PixelTransform& next) const {
  std::string joined;
  if (!label.empty() && !next.label.empty()) {
    joined = label + "→" + next.label;
  } else {
    joined = label.empty() ? next.label : label;
  }
  // The first offset is scaled by the next step too. Offset 10 then scale 2 becomes scale 2,
  // offset 20: 5 maps to 30 either way.
  return {{scale.dx * next.scale.dx, scale.dy * next.scale.dy},
          {offset.x * next.scale.dx + next.offset.x, offset.y * next.scale.dy + next.offset.y},
          std::move(joined)};
}

CoordinateChain CoordinateChain::appending(PixelTransform step) const {
  CoordinateChain copy = *this;
  copy.transforms.push_back(std::move(step));
  return copy;
}

Point CoordinateChain::toModel(Point p) const {
  for (const PixelTransform& t : transforms) p = t.apply(p);
  return p;
}

Point CoordinateChain::resolveToDesktop(Point p) const {
  for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) p = it->invert(p);
  return p;
}

PixelTransform CoordinateChain::composed() const {
  PixelTransform result = PixelTransform::identity();
  for (const PixelTransform& t : transforms) result = result.then(t);
  return result;
}

std::string CoordinateChain::provenance() const {
  std::string text;
  for (const PixelTransform& t : transforms) {
    if (t.label.empty()) continue;
    if (!text.empty()) text += " → ";
    text += t.label;
  }
  return text;
}

CoordinateChain CoordinateChain::forObservation(const AgentObservation& observation,
                                                const ModelCoordinateSpace& space) {
  // `> 0` is false for NaN as well, so a scale or size that is not a number
  // counts as unusable.
  const double s = observation.scaleFactor > 0 ? observation.scaleFactor : 1;
  CoordinateChain chain;
  // The origin is removed in desktop points, so this must precede the scaling. With a display at x
  // = 1920 and scale 2, desktop 2020 becomes 100, then pixel 200.
  chain.transforms.push_back(PixelTransform::translate(
      {-observation.displayBounds.origin.x, -observation.displayBounds.origin.y}, "display"));
  chain.transforms.push_back(PixelTransform::scaling(s, "backingScale"));
  const Size pixels = observation.pixelSize;
  switch (space.kind) {
    case ModelCoordinateSpace::Kind::imagePixels: break;
    case ModelCoordinateSpace::Kind::normalizedUnit:
      chain.transforms.push_back(
          {{pixels.width > 0 ? 1 / pixels.width : 1, pixels.height > 0 ? 1 / pixels.height : 1}, {0, 0}, "normalize"});
      break;
    case ModelCoordinateSpace::Kind::downsampledPixels:
      // Pixel 800 of a 2000-wide image on a 1000-wide grid becomes 400. An unusable image size
      // leaves the factor at 1.
      chain.transforms.push_back({{pixels.width > 0 ? space.grid.width / pixels.width : 1,
                                   pixels.height > 0 ? space.grid.height / pixels.height : 1},
                                  {0, 0},
                                  "downsample"});
      break;
  }
  return chain;
}

std::optional<Point> CoordinateMapping::toGlobalPoint(Point modelPoint) const {
  const CoordinateChain chain =
      observation.chain ? *observation.chain : CoordinateChain::forObservation(observation, space);
  const Point d = chain.resolveToDesktop(modelPoint);
  // NaN must be caught here, since both comparisons in the range check are false for it and would
  // let it through.
  if (std::isnan(d.x) || std::isnan(d.y)) return std::nullopt;
  const Rect& b = observation.displayBounds;
  // Going back divides by stored factors, which can put an exact edge a few
  // ulps outside (1 ÷ (1 ÷ 1964) is 1964.0000000000002). A point within a
  // billionth of the display's size of an edge counts as on it.
  const auto within = [](double v, double lo, double hi) -> std::optional<double> {
    // The margin follows the larger edge coordinate. For edges 0 and 1964 it is about 0.000002, so
    // 1964.0000000000002 is returned as 1964 and 1965 is refused.
    const double tolerance = 1e-9 * std::max({1.0, std::abs(lo), std::abs(hi)});
    if (v < lo - tolerance || v > hi + tolerance) return std::nullopt;
    return std::clamp(v, lo, hi);
  };
  const auto x = within(d.x, b.minX(), b.maxX());
  const auto y = within(d.y, b.minY(), b.maxY());
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

// Works from the coordinate space and image size alone; the observation's chain is not consulted.
Point CoordinateMapping::toImagePixels(Point modelPoint) const {
  return space.toImagePixels(modelPoint, observation.pixelSize);
}

}  // namespace orvane
