#pragma once

#include <variant>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/WindowFrame.h"

namespace orvane {

// How a drag turns the pointer's total displacement into a new frame.
//   ResizeBottomRight  the bottom-right corner follows the pointer
//   ResizeCorner       the given corner follows the pointer, the opposite one stays
//   Move               the whole frame follows the pointer
struct GeometryStrategy {
  struct ResizeBottomRight {
    Size minimumSize;
    bool operator==(const ResizeBottomRight&) const = default;
  };
  struct ResizeCorner {
    WindowFrame::Corner corner = WindowFrame::Corner::bottomRight;
    Size minimumSize;
    bool operator==(const ResizeCorner&) const = default;
  };
  struct Move {
    bool operator==(const Move&) const = default;
  };

  std::variant<ResizeBottomRight, ResizeCorner, Move> value = Move{};

  static GeometryStrategy resizeBottomRight(Size minimumSize) { return {ResizeBottomRight{minimumSize}}; }
  static GeometryStrategy resizeCorner(WindowFrame::Corner corner, Size minimumSize) {
    return {ResizeCorner{corner, minimumSize}};
  }
  static GeometryStrategy move() { return {Move{}}; }

  // `start` is the frame when the drag began, `delta` the displacement since then.
  Rect frame(const Rect& start, Vector delta) const;
  // Only a move keeps the size (written position-only) and only a move can snap.
  bool preservesSize() const { return std::holds_alternative<Move>(value); }
  bool allowsSnap() const { return std::holds_alternative<Move>(value); }

  bool operator==(const GeometryStrategy&) const = default;
};

}  // namespace orvane
