/*
 * Reads the monitor list over a connection opened for each call, so a changed layout shows in the
 * next answer and nothing is kept between calls.
 */
#include "OrvanePlatform/X11/Capture/X11MainDisplay.h"

#include "OrvanePlatform/X11/X11Screens.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

std::optional<Rect> mainMonitorBounds(const std::string& displayName) {
  auto opened = openDisplay(displayName);
  if (!opened) return std::nullopt;
  const auto list = monitors(opened->get());
  if (list.empty()) return std::nullopt;
  for (const auto& monitor : list) {
    if (monitor.primary) return monitor.frame;
  }
  return list.front().frame;
}

}  // namespace orvane
