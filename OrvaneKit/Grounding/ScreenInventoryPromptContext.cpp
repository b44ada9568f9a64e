/*
 * Renders the head of a snapshot's item list as prompt text, numbering lines by position so they
 * agree with ScreenInventorySnapshot::item.
 */
#include "OrvaneKit/Grounding/ScreenInventoryPromptContext.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace orvane {

std::string ScreenInventoryPromptContext::format(const ScreenInventorySnapshot& snapshot, long maxItems) {
  const auto total = snapshot.items.size();
  // The limit is raised to 0 before the unsigned cast; -1 cast directly would become a huge count
  // and take every item.
  const auto taken = std::min<std::size_t>(total, static_cast<std::size_t>(std::max(0L, maxItems)));
  if (taken == 0) return {};
  std::string text = "Visible numbered screen items from the latest inventory:\n";
  for (std::size_t index = 0; index < taken; ++index) {
    const auto& item = snapshot.items[index];
    if (index > 0) text += '\n';
    // Coordinates lose their fraction toward zero: (120.9, -4.7) prints as (120, -4).
    text += fmt::format("{}. {} at ({}, {})", index + 1, item.label,
                        static_cast<long long>(std::trunc(item.desktopPoint.x)),
                        static_cast<long long>(std::trunc(item.desktopPoint.y)));
  }
  // With 12 items and a limit of 10 this reads "... 2 more item(s)".
  if (taken < total) text += fmt::format("\n... {} more item(s)", total - taken);
  text += "\n\nIf the user's goal refers to one of these numbers, use the listed item center as the target.";
  return text;
}

}  // namespace orvane
