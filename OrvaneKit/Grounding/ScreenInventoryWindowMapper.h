#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Grounding/ScreenInventoryItem.h"

namespace orvane {

// Turns the window list into inventory items: only windows the user can see
// on the covered displays, near-identical duplicates and almost hidden
// windows left out, ordered as read (rows top to bottom, left to right).
struct ScreenInventoryWindowMapper {
  // `windows` front to back, as the window list reports them: a window hides
  // the ones after it. Windows of `excludedPIDs` (our own panels) and of the
  // denylisted bundle ids are never listed. Items are "window-1", … with the
  // boxes clipped to `displayBounds`; none when the bounds have no area.
  static std::vector<ScreenInventoryItem> items(std::span<const WindowInfo> windows, const Rect& displayBounds,
                                                const std::set<std::int32_t>& excludedPIDs,
                                                const std::set<std::string>& sensitiveDenylist);

  // "Window: <app> - <title>", or with one of them, or "Window" with neither;
  // both trimmed, line feeds inside turned into blanks.
  static std::string description(const WindowInfo& window);
  // Area of `rect` not covered by any of `covering`.
  static double visibleArea(const Rect& rect, std::span<const Rect> covering);
  // What is left of `piece` outside `cover`: up to four bands that do not overlap.
  static std::vector<Rect> subtract(const Rect& piece, const Rect& cover);
  // `clipped` in thousandths of `bounds`, clamped to 0…1000.
  static Rect normalized(const Rect& clipped, const Rect& bounds);
};

}  // namespace orvane
