#pragma once

#include <memory>

#include "OrvaneKit/Accessibility/WindowCommitting.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// Finds the window a gesture acts on.
class WindowControlling {
 public:
  virtual ~WindowControlling();
  WindowControlling(const WindowControlling&) = delete;
  WindowControlling& operator=(const WindowControlling&) = delete;

  // The top-level application window under `point` (top-left global points),
  // grabbed with its current frame; nullptr over the desktop, a panel, or when
  // the window system cannot be reached. Called on the main thread by the engine;
  // implementations also accept calls from other threads.
  virtual std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) = 0;

 protected:
  WindowControlling() = default;
};

}  // namespace orvane
