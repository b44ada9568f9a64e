#pragma once

#include "OrvaneKit/Actions/ActionResult.h"
#include "OrvaneKit/Geometry/SnapZone.h"

namespace orvane {

// The agent's operations on the focused window of the frontmost application.
// Every outcome is a result with its note; nothing throws.
class FrontmostWindowOperating {
 public:
  FrontmostWindowOperating() = default;
  virtual ~FrontmostWindowOperating() = default;
  FrontmostWindowOperating(const FrontmostWindowOperating&) = delete;
  FrontmostWindowOperating& operator=(const FrontmostWindowOperating&) = delete;

  // Moves and sizes the window into the zone on its display (the maximize
  // zone maximises). The executor's thread.
  virtual ActionResult snap(SnapZone zone) = 0;
  // Iconifies the window. The executor's thread.
  virtual ActionResult minimize() = 0;
};

}  // namespace orvane
