#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/DecodeError.h"

// The array forms geometry is stored in: a point as [x, y], a size as
// [width, height], a rectangle as [[x, y], [width, height]]. Readers take the
// key the value was found under for their error message.
namespace orvane::geometry_json {

nlohmann::json toJSON(Point point);
nlohmann::json toJSON(Size size);
nlohmann::json toJSON(const Rect& rect);

std::expected<Point, DecodeError> readPoint(const nlohmann::json& value, std::string_view key);
std::expected<Size, DecodeError> readSize(const nlohmann::json& value, std::string_view key);
std::expected<Rect, DecodeError> readRect(const nlohmann::json& value, std::string_view key);

}  // namespace orvane::geometry_json
