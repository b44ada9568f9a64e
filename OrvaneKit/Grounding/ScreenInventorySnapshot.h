#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Grounding/ScreenInventoryItem.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One complete inventory. Item number n is the n-th entry of `items`, so the
// number shown in the panel, on the overlay and in the agent's context agree.
struct ScreenInventorySnapshot {
  std::string profileID;
  std::string profileName;
  Size pixelSize;      // covered area in pixels
  Rect displayBounds;  // covered area in desktop points
  double scaleFactor = 1;  // pixels per point
  std::vector<ScreenInventoryItem> items;

  // The item with that 1-based number; nothing for 0, negatives and past the end.
  std::optional<ScreenInventoryItem> item(std::int64_t number) const;
  // How many items each producer (`sourceTaskID`) contributed.
  std::map<std::string, int> sourceCounts() const;

  // The smallest rectangle holding every rectangle of the list that is not
  // null and has a positive width and height; null when there is none.
  static Rect unionBounds(std::span<const Rect> rects);

  // One numbered inventory from the captured displays, the per-display
  // detection snapshots in display order and the window items: detections
  // first, then the windows, renumbered "<profileID>-1", "<profileID>-2", ….
  // Covers the union of every display and window; the scale is the smallest
  // positive one (1 when none is). Nothing when that union has no area.
  static std::optional<ScreenInventorySnapshot> merged(const std::string& profileID, const std::string& profileName,
                                                       std::span<const AgentObservation> observations,
                                                       std::span<const ScreenInventorySnapshot> visualSnapshots,
                                                       std::span<const ScreenInventoryItem> extraItems);

  // Keys are the field names; the size is [width, height], the bounds
  // [[x, y], [width, height]].
  nlohmann::json toJSON() const;
  static std::expected<ScreenInventorySnapshot, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ScreenInventorySnapshot&) const = default;
};

}  // namespace orvane
