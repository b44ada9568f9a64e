#include "OrvaneKit/WindowSearch/WindowSearchSnippet.h"

#include "OrvaneKit/WindowSearch/RecordCoding.h"

namespace orvane {

std::expected<WindowSearchSnippet::Segment, DecodeError> WindowSearchSnippet::Segment::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "Segment"); !ok) return std::unexpected(ok.error());
  Segment segment;
  std::expected<void, DecodeError> step;
  if (!(step = required(json, "text", segment.text, readString)) ||
      !(step = required(json, "isMatch", segment.isMatch, readBool))) {
    return std::unexpected(step.error());
  }
  return segment;
}

nlohmann::ordered_json WindowSearchSnippet::Segment::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["text"] = text;
  json["isMatch"] = isMatch;
  return json;
}

}  // namespace orvane
