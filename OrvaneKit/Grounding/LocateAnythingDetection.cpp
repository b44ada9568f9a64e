#include "OrvaneKit/Grounding/LocateAnythingDetection.h"

#include <charconv>
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

using nlohmann::json;

struct TagEvent {
  std::string name;  // "ref" or "box", lower case
  std::string body;
};

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::vector<TagEvent> tagEvents(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8("<(ref|box)>(.*?)</\\1>");
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL, status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  if (U_FAILURE(status)) return {};
  std::vector<TagEvent> events;
  while (matcher->find(status) && U_SUCCESS(status)) {
    icu::UnicodeString name = matcher->group(1, status);
    const icu::UnicodeString body = matcher->group(2, status);
    if (U_FAILURE(status)) break;
    events.push_back({utf8(name.toLower(icu::Locale::getRoot())), utf8(body)});
  }
  return events;
}

std::vector<double> extractNumbers(const std::string& body) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("-?\\d+(?:\\.\\d+)?"), 0, status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(body);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  std::vector<double> numbers;
  while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
    // ICU's \d takes any decimal digit; only ASCII ones convert, the rest are skipped.
    const std::string match = utf8(matcher->group(status));
    double value = 0;
    const auto [end, error] = std::from_chars(match.data(), match.data() + match.size(), value);
    if (error == std::errc() && end == match.data() + match.size()) numbers.push_back(value);
  }
  return numbers;
}

std::optional<Rect> parseBox(const std::string& body) {
  const std::vector<double> n = extractNumbers(body);
  if (n.size() >= 4) {
    return Rect{{std::min(n[0], n[2]), std::min(n[1], n[3])}, {std::abs(n[2] - n[0]), std::abs(n[3] - n[1])}};
  }
  if (n.size() >= 2) return Rect{{n[0], n[1]}, {0, 0}};
  return std::nullopt;
}

}  // namespace

std::vector<LocateAnythingDetection> LocateAnythingOutputParser::parse(std::string_view text) {
  std::vector<LocateAnythingDetection> detections;
  std::optional<std::string> pending;
  for (const TagEvent& event : tagEvents(text)) {
    if (event.name == "ref") {
      std::string label(unicode::trim(event.body, unicode::isWhiteSpace));
      if (!label.empty()) pending = std::move(label);
    } else if (auto box = parseBox(event.body)) {
      detections.push_back({std::exchange(pending, std::nullopt), *box});
    }
  }
  return detections;
}

json LocateAnythingDetection::toJSON() const {
  json object{{"box", json::array({json::array({box.origin.x, box.origin.y}), json::array({box.size.width, box.size.height})})}};
  if (label) object["label"] = *label;
  return object;
}

std::expected<LocateAnythingDetection, DecodeError> LocateAnythingDetection::fromJSON(const json& object) {
  if (!object.is_object()) return std::unexpected(DecodeError::typeMismatch("detection: expected an object"));
  LocateAnythingDetection detection;
  if (const auto it = object.find("label"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(DecodeError::typeMismatch("label: expected a string"));
    detection.label = it->get<std::string>();
  }
  const auto box = object.find("box");
  if (box == object.end()) return std::unexpected(DecodeError::keyNotFound("box"));
  auto pair = [](const json& v) { return v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number(); };
  if (!box->is_array() || box->size() != 2 || !pair((*box)[0]) || !pair((*box)[1])) {
    return std::unexpected(DecodeError::typeMismatch("box: expected [[x, y], [width, height]]"));
  }
  detection.box = {{(*box)[0][0].get<double>(), (*box)[0][1].get<double>()},
                   {(*box)[1][0].get<double>(), (*box)[1][1].get<double>()}};
  return detection;
}

}  // namespace orvane
