#pragma once

#include <optional>
#include <string>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// Names the application a pointer action would land in, so the gate checks the
// allowlist against the window under the pointer rather than the frontmost one.
class WindowOwnerProviding {
public:
  WindowOwnerProviding() = default;
  virtual ~WindowOwnerProviding() = default;
  WindowOwnerProviding(const WindowOwnerProviding&) = delete;
  WindowOwnerProviding& operator=(const WindowOwnerProviding&) = delete;

  // The application id (the WM_CLASS class name, lower-cased) of the topmost
  // window under the desktop point; nothing when there is no window there or
  // its owner cannot be told. Called off the main thread.
  virtual std::optional<std::string> windowOwner(Point at) = 0;
};

}  // namespace orvane
