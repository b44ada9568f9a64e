#pragma once

#include <optional>
#include <string>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// A window as a confirmation names it: its title and its application.
struct TargetWindow {
  std::string title;        // may be empty
  std::string application;  // the WM_CLASS class as written ("Mousepad", "XTerm"); may be empty
  bool operator==(const TargetWindow&) const = default;
};

// Names the window an action lands in, so the user approves the action
// knowing where it goes.
class TargetWindowNaming {
public:
  TargetWindowNaming() = default;
  virtual ~TargetWindowNaming() = default;
  TargetWindowNaming(const TargetWindowNaming&) = delete;
  TargetWindowNaming& operator=(const TargetWindowNaming&) = delete;

  // The topmost window under the desktop point; nothing over the bare desktop
  // or without a display. Called off the main thread.
  virtual std::optional<TargetWindow> windowAt(Point at) = 0;
  // The window with the keyboard; nothing when no application's window has
  // it. Called off the main thread.
  virtual std::optional<TargetWindow> keyboardWindow() = 0;
};

}  // namespace orvane
