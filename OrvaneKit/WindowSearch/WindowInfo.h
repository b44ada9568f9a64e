#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// One top-level window as the window list reports it. Frames are in top-left
// global points.
struct WindowInfo {
  std::uint32_t windowID = 0;
  std::int32_t pid = 0;
  std::optional<std::string> bundleID;
  std::string appName;
  std::optional<std::string> title;
  Rect frame;
  bool isOnScreen = false;
  bool isMinimized = false;

  // Frames compare after normalising negative widths and heights, so a mirrored
  // rectangle is the same window frame.
  bool operator==(const WindowInfo& other) const {
    return windowID == other.windowID && pid == other.pid && bundleID == other.bundleID &&
           appName == other.appName && title == other.title && frame.minX() == other.frame.minX() &&
           frame.minY() == other.frame.minY() && frame.width() == other.frame.width() &&
           frame.height() == other.frame.height() && isOnScreen == other.isOnScreen &&
           isMinimized == other.isMinimized;
  }
};

}  // namespace orvane
