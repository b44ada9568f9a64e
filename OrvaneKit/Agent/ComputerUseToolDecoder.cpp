/*
 * Turns a model's tool call, or an already read ComputerToolInput, into one AgentAction whose
 * points are mapped to desktop coordinates. A wire call is checked for nesting depth, parsed
 * leniently, given its tool name as "action" and read by fromJSON, after which both routes share
 * the same decode. Reading and deciding are kept apart: fromJSON refuses only a non-object or a
 * missing action name and leaves unusable fields unset, and decode then reports an error or takes
 * a default, depending on the action. Errors travel as PlanningError values, and nothing is kept
 * between calls.
 */
#include "OrvaneKit/Agent/ComputerUseToolDecoder.h"

#include <cmath>
#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

using nlohmann::json;

// The whole piece must be one number: "1.2.3" stops after 1.2 and is refused, as are "-" and an
// empty piece.
std::optional<double> decimalNumber(std::string_view piece) {
  // from_chars ignores the C locale, which a desktop application may set.
  double value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// A number array as it is, or the first two numbers of a text such as "(120, 340)".
std::optional<std::vector<double>> flexCoordinate(const json& value) {
  // The length is not checked here; point() refuses a list that does not hold exactly two numbers,
  // so [10, 20, 30] becomes an error there.
  if (value.is_array()) {
    std::vector<double> numbers;
    for (const json& item : value) {
      // One non-number spoils the whole array, so [null, 5, 6] is not read as the point (5, 6).
      if (!item.is_number()) return std::nullopt;
      numbers.push_back(item.get<double>());
    }
    return numbers;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  std::vector<double> numbers;
  std::string piece;
  // Runs at each character that cannot belong to a number. Empty or unreadable pieces add nothing,
  // so the comma and the space in "120, 340" may both flush.
  auto flush = [&] {
    if (auto number = decimalNumber(piece)) numbers.push_back(*number);
    piece.clear();
  };
  for (char c : text) {
    if (std::string_view("-0123456789.").find(c) != std::string_view::npos) {
      piece += c;
    } else {
      flush();
    }
  }
  // Ends a number that runs up to the end of the text; without it "120, 340" would give only 120
  // and be refused.
  flush();
  // Text is looser than an array about extras: "10 20 30" gives (10, 20), while a lone "120" gives
  // nothing.
  if (numbers.size() < 2) return std::nullopt;
  numbers.resize(2);
  return numbers;
}

// An integral JSON number, or a text holding a decimal integer with an optional sign.
std::optional<std::int64_t> flexInt(const json& value) {
  if (value.is_number()) {
    auto read = json_fields::readInt(value, "scroll_amount");
    if (read) return *read;
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  // Steps over a sign for the digit check. A lone "-" leaves start at the end and is refused, as
  // is an empty text, so the later text[0] has a character to read.
  std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  // Needed although from_chars checks digits too: in "+-5" the "+" is skipped below, and
  // from_chars alone would then read -5.
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  std::int64_t parsed = 0;
  // from_chars takes no leading "+".
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), parsed);
  // A number too large for 64 bits ends here as an error and gives nothing, not a wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

// A missing key and a value of the wrong type both give nothing, and types are not converted:
// "duration": "2" stays unset because it is a string.
template <class T>
std::optional<T> optionalOf(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) return it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->template get<bool>();
  } else {
    if (it->is_number()) return it->template get<double>();
  }
  return std::nullopt;
}

// Tells two failures apart: a list that is absent or not a pair is malformed output naming the
// field, while a pair the mapping refuses is out of bounds.
std::expected<Point, PlanningError> point(const std::optional<std::vector<double>>& list, std::string_view field,
                                          const CoordinateMapping& mapping) {
  if (!list || list->size() != 2) {
    return std::unexpected(PlanningError::malformedToolOutput("missing/invalid " + std::string(field)));
  }
  auto mapped = mapping.toGlobalPoint({(*list)[0], (*list)[1]});
  if (!mapped) return std::unexpected(PlanningError::coordinatesOutOfBounds());
  return *mapped;
}

std::expected<std::string, PlanningError> requireText(const ComputerToolInput& input) {
  if (!input.text) return std::unexpected(PlanningError::malformedToolOutput(input.action + " requires text"));
  return *input.text;
}

// Seconds to milliseconds, halves away from zero, limited to 0…5000.
std::int64_t milliseconds(const std::optional<double>& seconds, std::int64_t fallback) {
  if (!seconds) return fallback;
  const double ms = std::round(*seconds * 1000);
  // Casting NaN to an integer is undefined and NaN passes both comparisons below, so it is caught
  // here. The limits in turn keep infinities and huge values from the cast: 0.25 s gives 250, 60 s
  // gives 5000, -1 s gives 0.
  if (std::isnan(ms)) return fallback;
  if (ms >= 5000) return 5000;
  if (ms <= 0) return 0;
  return static_cast<std::int64_t>(ms);
}

// Calls make only with a mapped point, so the move and click branches of decode need no error
// handling of their own.
template <class Make>
std::expected<AgentAction, PlanningError> pointAction(const ComputerToolInput& input, const CoordinateMapping& mapping,
                                                      Make make) {
  auto p = point(input.coordinate, "coordinate", mapping);
  if (!p) return std::unexpected(p.error());
  return make(*p);
}

}  // namespace

std::expected<ComputerToolInput, PlanningError> ComputerToolInput::fromJSON(const json& object) {
  if (!object.is_object()) return std::unexpected(PlanningError::malformedToolOutput("not a JSON object"));
  const auto action = object.find("action");
  if (action == object.end() || !action->is_string()) {
    return std::unexpected(PlanningError::malformedToolOutput("missing action"));
  }
  ComputerToolInput input;
  input.action = action->get<std::string>();
  // An unreadable value leaves the field unset instead of failing the read: {"action": "wait",
  // "coordinate": "here"} is still accepted, because wait does not look at the coordinate.
  if (auto it = object.find("coordinate"); it != object.end()) input.coordinate = flexCoordinate(*it);
  if (auto it = object.find("start_coordinate"); it != object.end()) input.startCoordinate = flexCoordinate(*it);
  if (auto it = object.find("scroll_amount"); it != object.end()) input.scrollAmount = flexInt(*it);
  input.text = optionalOf<std::string>(object, "text");
  input.scrollDirection = optionalOf<std::string>(object, "scroll_direction");
  input.duration = optionalOf<double>(object, "duration");
  input.zone = optionalOf<std::string>(object, "zone");
  input.pressEnter = optionalOf<bool>(object, "press_enter");
  return input;
}

// Names are compared exactly, case included, and the first match returns. Each branch checks its
// fields in a fixed order, so an input with several faults reports only the first.
std::expected<AgentAction, PlanningError> ComputerUseToolDecoder::decode(const ComputerToolInput& input,
                                                                         const CoordinateMapping& mapping) {
  const std::string& name = input.action;
  if (name == "mouse_move") return pointAction(input, mapping, [](Point p) { return AgentAction::moveMouse(p); });
  if (name == "left_click") return pointAction(input, mapping, [](Point p) { return AgentAction::click(p); });
  if (name == "right_click") {
    return pointAction(input, mapping, [](Point p) { return AgentAction::click(p, MouseButton::right); });
  }
  if (name == "middle_click") {
    return pointAction(input, mapping, [](Point p) { return AgentAction::click(p, MouseButton::middle); });
  }
  if (name == "double_click") return pointAction(input, mapping, [](Point p) { return AgentAction::doubleClick(p); });
  if (name == "triple_click") return pointAction(input, mapping, [](Point p) { return AgentAction::tripleClick(p); });
  if (name == "left_click_drag") {
    // The start is checked first, so when both points are missing the error names
    // start_coordinate.
    auto from = point(input.startCoordinate, "start_coordinate", mapping);
    if (!from) return std::unexpected(from.error());
    auto to = point(input.coordinate, "coordinate", mapping);
    if (!to) return std::unexpected(to.error());
    return AgentAction::drag(*from, *to);
  }
  if (name == "scroll") {
    // The direction is checked before the point.
    const auto direction = input.scrollDirection ? fromString<ScrollDirection>(*input.scrollDirection) : std::nullopt;
    if (!direction) return std::unexpected(PlanningError::malformedToolOutput("scroll requires a valid scroll_direction"));
    auto at = point(input.coordinate, "coordinate", mapping);
    if (!at) return std::unexpected(at.error());
    // An absent or unreadable amount gives 3, and others are held to 1…50: 0 and -4 become 1, 500
    // becomes 50. A negative amount does not reverse the scroll; scroll_direction alone sets the
    // way.
    const std::int64_t amount = std::clamp<std::int64_t>(input.scrollAmount.value_or(3), 1, 50);
    return AgentAction::scroll(*at, *direction, amount);
  }
  if (name == "type") {
    auto text = requireText(input);
    if (!text) return std::unexpected(text.error());
    return AgentAction::typeText(*text, input.pressEnter.value_or(false));
  }
  if (name == "key") {
    auto text = requireText(input);
    if (!text) return std::unexpected(text.error());
    auto chord = KeyChordParser::parse(*text);
    // The parser's own error is passed on, so an unreadable chord is not reported as missing text.
    if (!chord) return std::unexpected(chord.error());
    return AgentAction::keyChord(chord->modifiers, chord->key);
  }
  if (name == "hold_key") {
    auto text = requireText(input);
    if (!text) return std::unexpected(text.error());
    auto chord = KeyChordParser::parse(*text);
    if (!chord) return std::unexpected(chord.error());
    // Without a duration the key is held for 100 ms.
    return AgentAction::holdKey(chord->key, milliseconds(input.duration, 100));
  }
  if (name == "wait") return AgentAction::wait(milliseconds(input.duration, 500));
  if (name == "window_maximize") return AgentAction::maximizeWindow();
  if (name == "window_minimize") return AgentAction::minimizeWindow();
  if (name == "window_snap") {
    // A missing zone and an unknown token end in the same error.
    const auto zone = input.zone ? snapZoneFromToken(*input.zone) : std::nullopt;
    if (!zone) return std::unexpected(PlanningError::malformedToolOutput("window_snap requires a valid zone"));
    return AgentAction::snapWindow(*zone);
  }
  // A screenshot request becomes a wait of zero milliseconds, so it decodes as a valid action.
  if (name == "screenshot") return AgentAction::wait(0);
  if (name == "done") return AgentAction::done(input.text.value_or("complete"));
  // Tried last, so a name handled above does not reach the hotkey lookup.
  if (auto hotkey = standardHotkeyFromToolName(name)) return AgentAction::hotkey(*hotkey);
  return std::unexpected(PlanningError::malformedToolOutput("unsupported action: " + name));
}

std::expected<AgentAction, PlanningError> ComputerUseToolDecoder::decode(const WireToolCall& call,
                                                                         const CoordinateMapping& mapping) {
  // Looked at before parsing: copying, writing or decoding a value recurses,
  // and an endpoint may send arguments nested deep enough to end the stack.
  if (JSONCodable::exceedsMaximumDepth(call.argumentsJSON)) {
    return std::unexpected(PlanningError::malformedToolOutput(
        "tool call " + call.name + ": arguments nest deeper than " + std::to_string(JSONCodable::maximumDepth) +
        " levels"));
  }
  // The false turns parse exceptions off; bad text comes back as a discarded value, which the next
  // line replaces.
  json object = json::parse(call.argumentsJSON, nullptr, false);
  if (object.is_discarded() || !object.is_object()) object = json::object();
  // Must come after the replacement above, because operator[] with a text key throws on an array,
  // a string or a number.
  object["action"] = call.name;
  // Starts as a failure, so that input still holds an error if fromJSON throws. Its empty message
  // goes no further, since the branch below writes its own with the call's name and arguments.
  std::expected<ComputerToolInput, PlanningError> input = std::unexpected(PlanningError::malformedToolOutput(""));
  try {
    input = ComputerToolInput::fromJSON(object);
  } catch (const json::exception&) {
  }
  if (!input) {
    return std::unexpected(PlanningError::malformedToolOutput("tool call " + call.name + ": undecodable arguments " +
                                                              call.argumentsJSON));
  }
  return decode(*input, mapping);
}

}  // namespace orvane
