#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One de-duplicated detection of a scan.
struct LocateAnythingInventoryItem {
  std::string id;            // "<profile id>-<n>", n counting kept detections from 1
  std::string label;         // the trimmed label, or the profile's display name
  Rect box;                  // 0…1000 frame of the scanned image
  std::string sourceTaskID;  // the profile request's task id, e.g. "ui-inventory"

  Point center() const { return box.center(); }

  // {"id", "label", "box": [[x, y], [width, height]], "sourceTaskID"}; all required.
  nlohmann::json toJSON() const;
  static std::expected<LocateAnythingInventoryItem, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const LocateAnythingInventoryItem&) const = default;
};

}  // namespace orvane
