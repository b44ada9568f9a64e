#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One numbered entry of a screen inventory: an interface element found on a
// display's screenshot, or a visible window.
struct ScreenInventoryItem {
  std::string id;            // "<profileID>-<n>" once merged
  std::string label;         // detected label or window description
  Rect boxNorm1000;          // box in the 0…1000 frame of the area it was found in
  Rect boxPixels;            // box in the producer's pixel frame
  Rect desktopBox;           // box in desktop points
  Point desktopPoint;        // where actions aim: the centre of desktopBox
  std::string sourceTaskID;  // "ui-inventory", "windows", …
  std::optional<std::vector<std::uint8_t>> previewImageData;  // PNG crop, added after merging

  // Keys are the field names; rectangles [[x, y], [width, height]], the point
  // [x, y], the preview as base64 and left out when absent.
  nlohmann::json toJSON() const;
  static std::expected<ScreenInventoryItem, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ScreenInventoryItem&) const = default;
};

}  // namespace orvane
