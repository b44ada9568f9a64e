#pragma once

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// One display as a drag sees it: the usable frame the window manager leaves to
// windows, where zones are laid out, and the whole monitor it lies on, panels
// included, whose edges a person throws the pointer at.
struct DisplayArea {
  Rect usable;
  Rect monitor;
  bool operator==(const DisplayArea&) const = default;
};

}  // namespace orvane
