#pragma once

#include <algorithm>
#include <limits>

namespace orvane {

// Points in top-left global screen coordinates: x grows to the right, y downwards.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle may carry a negative width or height; the min/max accessors and
// `standardized()` read it the same as its mirrored, non-negative form.
//
// The null rectangle stands for "no rectangle at all", which is not the same as
// a rectangle of no area: two rectangles that only touch along an edge meet in
// a zero-width rectangle, two that are apart meet in the null rectangle.
struct Rect {
  Point origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(Point o, Size s) : origin(o), size(s) {}
  constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

  // Origin at positive infinity, no size. Its width and height read as 0.
  static constexpr Rect null() {
    return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0};
  }
  bool isNull() const {
    return origin.x == std::numeric_limits<double>::infinity() || origin.y == std::numeric_limits<double>::infinity();
  }

  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }
  double midX() const { return (minX() + maxX()) / 2; }
  double midY() const { return (minY() + maxY()) / 2; }
  double width() const { return isNull() ? 0 : maxX() - minX(); }
  double height() const { return isNull() ? 0 : maxY() - minY(); }
  double area() const { return width() * height(); }
  Point center() const { return {midX(), midY()}; }
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }

  // The same rectangle with a non-negative width and height; null stays null.
  Rect standardized() const;
  // Where the two meet, standardised: the null rectangle when they are apart
  // (or either is null), a zero-width or zero-height rectangle when they only
  // touch along an edge or at a corner.
  Rect intersection(const Rect& other) const;
  // The smallest rectangle holding both, standardised. A null rectangle adds
  // nothing; a rectangle of no area still widens the result.
  Rect unionWith(const Rect& other) const;

  // Half-open on the far edges, as a point on a shared edge belongs to one side only.
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

  bool operator==(const Rect&) const = default;
};

}  // namespace orvane
