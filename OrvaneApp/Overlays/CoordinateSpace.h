#pragma once

#include <QRect>

#include <span>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// Where the engine's top-left global points (X root-window pixels: origin at
// the top-left of the root, y downward) meet Qt's screen coordinates. Both
// spaces run the same way on X11, so there is no flip; but Qt measures in
// device-independent pixels, so on a screen scaled by a device pixel ratio the
// conversion divides by that ratio about the screen's origin (which Qt keeps
// in native pixels). Every call reads the current screens.
struct CoordinateSpace {
  // One screen as Qt describes it.
  struct Screen {
    QRect geometry;  // device-independent, with the origin in native pixels
    double devicePixelRatio = 1;
  };

  // A rectangle of the engine's space in Qt's screen coordinates, scaled by
  // the screen that holds its centre (else the nearest; unscaled when there are
  // no screens). Main thread only.
  static QRect toolkitFromTopLeft(const Rect& rect);
  // The way back. Main thread only.
  static Rect topLeftFromToolkit(const QRect& rect);

  // The same over a given list of screens.
  static QRect toolkitFromTopLeft(const Rect& rect, std::span<const Screen> screens);
  static Rect topLeftFromToolkit(const QRect& rect, std::span<const Screen> screens);
};

}  // namespace orvane
