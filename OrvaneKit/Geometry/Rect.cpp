/*
 * Computes normalised, intersected and united rectangles from min/max edges rather than raw origin
 * and size, so operands with negative sizes work too.
 */
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

Rect Rect::standardized() const {
  // One infinite coordinate already counts as null; returning null() makes the result equal to it.
  if (isNull()) return null();
  return {minX(), minY(), width(), height()};
}

Rect Rect::intersection(const Rect& other) const {
  if (isNull() || other.isNull()) return null();
  const double x0 = std::max(minX(), other.minX());
  const double y0 = std::max(minY(), other.minY());
  const double x1 = std::min(maxX(), other.maxX());
  const double y1 = std::min(maxY(), other.maxY());
  // Written so that a NaN coordinate also gives no rectangle.
  if (!(x0 <= x1) || !(y0 <= y1)) return null();
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& other) const {
  // Handled before the edge maths, as a null operand's infinite origin would make the far edge
  // infinite.
  if (isNull()) return other.standardized();
  if (other.isNull()) return standardized();
  const double x0 = std::min(minX(), other.minX());
  const double y0 = std::min(minY(), other.minY());
  const double x1 = std::max(maxX(), other.maxX());
  const double y1 = std::max(maxY(), other.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace orvane
