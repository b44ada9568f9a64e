/*
 * Converts points, sizes and rectangles to nested JSON arrays and back. Readers check the complete
 * shape before extracting a number, so a bad value comes back as a DecodeError naming its key, not
 * as a JSON exception.
 */
#include "OrvaneKit/Geometry/GeometryJSON.h"

#include <string>

#include <nlohmann/json.hpp>

namespace orvane::geometry_json {
namespace {

using nlohmann::json;

// The length is tested before indexing, because reading past the end of a const JSON array is
// undefined. Integers pass as numbers too, and a third element makes the pair invalid.
bool isPair(const json& value) {
  return value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number();
}

DecodeError mismatch(std::string_view key, std::string_view shape) {
  return DecodeError::typeMismatch(std::string(key) + ": expected " + std::string(shape));
}

}  // namespace

json toJSON(Point point) { return json::array({point.x, point.y}); }
json toJSON(Size size) { return json::array({size.width, size.height}); }
json toJSON(const Rect& rect) { return json::array({toJSON(rect.origin), toJSON(rect.size)}); }

std::expected<Point, DecodeError> readPoint(const json& value, std::string_view key) {
  if (!isPair(value)) return std::unexpected(mismatch(key, "[x, y]"));
  return Point{value[0].get<double>(), value[1].get<double>()};
}

std::expected<Size, DecodeError> readSize(const json& value, std::string_view key) {
  if (!isPair(value)) return std::unexpected(mismatch(key, "[width, height]"));
  return Size{value[0].get<double>(), value[1].get<double>()};
}

std::expected<Rect, DecodeError> readRect(const json& value, std::string_view key) {
  if (!value.is_array() || value.size() != 2 || !isPair(value[0]) || !isPair(value[1])) {
    return std::unexpected(mismatch(key, "[[x, y], [width, height]]"));
  }
  // [[10, 20], [300, 200]] gives origin (10, 20) and size 300 by 200; only the shape is checked,
  // not the sign or range.
  return Rect{{value[0][0].get<double>(), value[0][1].get<double>()},
              {value[1][0].get<double>(), value[1][1].get<double>()}};
}

}  // namespace orvane::geometry_json
