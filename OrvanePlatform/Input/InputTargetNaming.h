#pragma once

#include <optional>
#include <string>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The application that would receive some input: its application id (the
// WM_CLASS class, lower-cased, as denylists hold them) and its name as the
// window list shows it (the class as written).
struct InputTarget {
  std::string appID;
  std::string name;
  bool operator==(const InputTarget&) const = default;
};

// Names the application input would land in, so the executor can refuse
// input into a denylisted one.
class InputTargetNaming {
 public:
  InputTargetNaming() = default;
  virtual ~InputTargetNaming() = default;
  InputTargetNaming(const InputTargetNaming&) = delete;
  InputTargetNaming& operator=(const InputTargetNaming&) = delete;

  // The owner of the topmost window under a desktop point; nothing over the
  // bare desktop or without a display. The executor's thread.
  virtual std::optional<InputTarget> ownerAt(Point at) = 0;
  // The owner of the active window, which takes keyboard input; nothing when
  // no window is active or without a display. The executor's thread.
  virtual std::optional<InputTarget> activeApp() = 0;
};

}  // namespace orvane
