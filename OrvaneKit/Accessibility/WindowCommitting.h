#pragma once

#include "OrvaneKit/Geometry/GestureStart.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// A window grabbed for one drag. Held by the window engine from the grab to the
// end of the gesture; writes come from the engine's queue, one at a time.
class WindowCommitting {
 public:
  virtual ~WindowCommitting();
  WindowCommitting(const WindowCommitting&) = delete;
  WindowCommitting& operator=(const WindowCommitting&) = delete;

  // The window's outer frame (top-left global points) when it was grabbed.
  virtual Rect startFrame() const = 0;

  // Writes one frame: the position only when `plan.moveOnly`, else position,
  // size and position again. True when the window accepted it; a rejected write
  // is logged once per grab. Any thread, never concurrently for one window.
  virtual bool commit(const FramePlan& plan) = 0;

 protected:
  WindowCommitting() = default;
};

}  // namespace orvane
