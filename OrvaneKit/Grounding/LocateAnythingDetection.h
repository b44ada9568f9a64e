#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One labelled box from the detection model, in the 0…1000 frame of the
// analysed image (thousandths of its width and height, top-left origin).
struct LocateAnythingDetection {
  std::optional<std::string> label;  // absent when the model gave none
  Rect box;

  Point center() const { return {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2}; }

  // {"label": "...", "box": [[x, y], [width, height]]}; "label" left out when absent.
  nlohmann::json toJSON() const;
  static std::expected<LocateAnythingDetection, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const LocateAnythingDetection&) const = default;
};

// Reads the model's tagged text form: <ref>label</ref> followed by
// <box>x1,y1,x2,y2</box>. Numbers pass through unchanged.
struct LocateAnythingOutputParser {
  static std::vector<LocateAnythingDetection> parse(std::string_view text);
};

}  // namespace orvane
