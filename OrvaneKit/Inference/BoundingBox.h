#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One detected region, in the model's coordinates.
struct BoundingBox {
  Rect rect;
  std::optional<std::string> label;
  double confidence = 0;

  // JSON: {"rect": [[x, y], [width, height]], "label"?: text, "confidence": number}.
  nlohmann::json toJSON() const;
  static std::expected<BoundingBox, DecodeError> fromJSON(const nlohmann::json& json);

  // A rectangle with a negative width or height equals its mirrored, positive form.
  bool operator==(const BoundingBox& other) const {
    return rect.minX() == other.rect.minX() && rect.minY() == other.rect.minY() &&
           rect.width() == other.rect.width() && rect.height() == other.rect.height() && label == other.label &&
           confidence == other.confidence;
  }
};

}  // namespace orvane
