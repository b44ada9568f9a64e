/*
 * Builds the JSON function definitions that tell a planning model which tools it may call. A
 * constant table holds one row per action tool, with functions that produce its description and
 * parameters for a given coordinate space; the standard shortcuts have no rows and are derived
 * from their enumeration. A definition is made by looking the name up in the table first, then
 * among the shortcuts, and finally falling back to the bare name. The name list is built once and
 * shared, while the definitions are assembled on each call because their wording depends on the
 * coordinate space.
 */
#include "OrvaneKit/Agent/AgentToolCatalog.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Agent/CoordinateWording.h"
#include "OrvaneKit/Geometry/SnapZone.h"

namespace orvane {
namespace {

using nlohmann::json;

// Both the item type and the description follow the space, so the number format a model is asked
// for agrees with the convention it is told about. A space with integral coordinates asks for
// "integer" items, any other for "number".
json coordinateSchema(const ModelCoordinateSpace& space) {
  // nlohmann::json turns a braced list into an object when every element is a pair starting with a
  // string, and into an array otherwise. The nested braces in this file rely on that rule.
  return {{"type", "array"},
          {"items", {{"type", CoordinateWording::integral(space) ? "integer" : "number"}}},
          {"description", CoordinateWording::parameter(space)}};
}

json stringSchema(std::string_view text) { return {{"type", "string"}, {"description", text}}; }

// A tool's parameters: the JSON schema of each property, and the required ones.
using Parameters = std::pair<json, json>;

Parameters pointParameters(const ModelCoordinateSpace& space) {
  // The required list is spelled json::array because a braced list with a single element is
  // ambiguous to nlohmann::json, and the schema needs an array even for one name.
  return {{{"coordinate", coordinateSchema(space)}}, json::array({"coordinate"})};
}

// Takes the unused space so that it fits the function pointer in ToolRow. The explicit empty
// object and array matter: a default json would be written as null instead of {} and [].
Parameters noParameters(const ModelCoordinateSpace&) { return {json::object(), json::array()}; }

// One row per action tool, in catalogue order: adding a tool is adding a row
// here and its decoding in ComputerUseToolDecoder.
struct ToolRow {
  // Both the name sent to the model and the key that lookups compare, so it has to be unique in
  // the table.
  std::string_view name;
  // Plain function pointers, which lambdas without captures convert to, keep the table constexpr.
  // The space therefore arrives as an argument at call time rather than being captured.
  std::string (*description)(const ModelCoordinateSpace& space);
  Parameters (*parameters)(const ModelCoordinateSpace& space);
};

// Shared by the left, right and middle click rows, so their descriptions are identical and only
// the tool name tells the model which button is meant.
std::string clickAt(const ModelCoordinateSpace& space) {
  return "Click at " + CoordinateWording::toolPoint(space) + ".";
}

// The array size is deduced from the rows. Their order is the order in which the names and
// definitions are handed out.
constexpr std::array kTools{
    ToolRow{"mouse_move",
            [](const ModelCoordinateSpace& space) {
              return "Move the mouse to " + CoordinateWording::toolPoint(space) + " (no click).";
            },
            pointParameters},
    ToolRow{"left_click", clickAt, pointParameters},
    ToolRow{"right_click", clickAt, pointParameters},
    ToolRow{"middle_click", clickAt, pointParameters},
    ToolRow{"double_click",
            [](const ModelCoordinateSpace& space) {
              return "Double-click at " + CoordinateWording::toolPoint(space) + ".";
            },
            pointParameters},
    ToolRow{"triple_click",
            [](const ModelCoordinateSpace& space) {
              return "Triple-click at " + CoordinateWording::toolPoint(space) + " (select a line).";
            },
            pointParameters},
    ToolRow{"left_click_drag",
            [](const ModelCoordinateSpace&) {
              return std::string("Press at start_coordinate, drag to coordinate, release.");
            },
            [](const ModelCoordinateSpace& space) -> Parameters {
              // Both points use the same schema and both are required, since a drag has no default
              // start.
              return {
                  {{"start_coordinate", coordinateSchema(space)}, {"coordinate", coordinateSchema(space)}},
                  json::array({"start_coordinate", "coordinate"})};
            }},
    ToolRow{"scroll",
            [](const ModelCoordinateSpace&) {
              return std::string("Scroll at a coordinate in a direction by an amount.");
            },
            [](const ModelCoordinateSpace& space) -> Parameters {
              // scroll_amount is not in the required list; the model learns of the default of 3
              // only through the description text.
              return {{{"coordinate", coordinateSchema(space)},
                       {"scroll_direction", {{"type", "string"}, {"enum", {"up", "down", "left", "right"}}}},
                       {"scroll_amount", {{"type", "integer"}, {"description", "wheel clicks (default 3)"}}}},
                      json::array({"coordinate", "scroll_direction"})};
            }},
    ToolRow{"type",
            [](const ModelCoordinateSpace&) {
              return std::string(
                  "Type literal text into the focused element; set press_enter=true to hit Return after "
                  "(e.g. to run a typed command).");
            },
            [](const ModelCoordinateSpace&) -> Parameters {
              // Only text is required. Leaving out press_enter is described to the model as typing
              // without Return.
              return {{{"text", stringSchema("text to type")},
                       {"press_enter",
                        {{"type", "boolean"}, {"description", "press Return after typing (default false)"}}}},
                      json::array({"text"})};
            }},
    ToolRow{"key",
            [](const ModelCoordinateSpace&) {
              return std::string("Press a key chord, e.g. \"ctrl+s\" or \"Return\".");
            },
            [](const ModelCoordinateSpace&) -> Parameters {
              return {{{"text", stringSchema("key chord, e.g. ctrl+s or Return")}}, json::array({"text"})};
            }},
    ToolRow{"hold_key",
            [](const ModelCoordinateSpace&) { return std::string("Hold a key for a duration (seconds)."); },
            [](const ModelCoordinateSpace&) -> Parameters {
              json duration = {{"type", "number"}, {"description", "seconds"}};
              return {{{"text", {{"type", "string"}}}, {"duration", std::move(duration)}}, json::array({"text"})};
            }},
    ToolRow{"wait",
            [](const ModelCoordinateSpace&) { return std::string("Wait for the UI to settle (seconds)."); },
            [](const ModelCoordinateSpace&) -> Parameters {
              // The required list is empty, so a call without arguments satisfies the schema.
              return {{{"duration", {{"type", "number"}, {"description", "seconds to wait"}}}},
                      json::array()};
            }},
    ToolRow{"done",
            [](const ModelCoordinateSpace&) {
              return std::string("The goal is complete or impossible; text is a short reason.");
            },
            [](const ModelCoordinateSpace&) -> Parameters {
              return {{{"text", stringSchema("short reason")}}, json::array()};
            }},
    ToolRow{"window_maximize",
            [](const ModelCoordinateSpace&) {
              return std::string("Maximize the frontmost window to fill its display.");
            },
            noParameters},
    ToolRow{"window_minimize",
            [](const ModelCoordinateSpace&) {
              return std::string("Minimize the frontmost window to the taskbar.");
            },
            noParameters},
    ToolRow{"window_snap",
            [](const ModelCoordinateSpace&) {
              return std::string(
                  "Snap the frontmost window to a screen zone (half, quarter, center, or maximize).");
            },
            [](const ModelCoordinateSpace&) -> Parameters {
              // The permitted values come from the SnapZone enumeration, so a zone added there is
              // offered to the model without a change here.
              json zones = json::array();
              for (SnapZone zone : allCases<SnapZone>()) zones.push_back(token(zone));
              json zone = {
                  {"type", "string"}, {"enum", zones}, {"description", "target zone for the frontmost window"}};
              return {{{"zone", std::move(zone)}}, json::array({"zone"})};
            }},
};

// Returns null for a shortcut or an unknown name, and callers use that to choose their fallback.
// The pointer refers to the constant table and stays valid for the whole program.
const ToolRow* tool(std::string_view name) {
  for (const ToolRow& row : kTools) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const std::vector<std::string>& names() {
  // Filled on the first call, which C++ guards against concurrent initialisation, and unchanged
  // afterwards. It must stay static because actionNames() hands out a span over it.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> v;
    for (const ToolRow& row : kTools) v.emplace_back(row.name);
    for (StandardHotkey h : allCases<StandardHotkey>()) v.emplace_back(toolName(h));
    return v;
  }();
  return list;
}

std::string description(std::string_view name, const ModelCoordinateSpace& space) {
  if (const ToolRow* row = tool(name)) return row->description(space);
  if (auto hotkey = standardHotkeyFromToolName(name)) {
    // Works on a copy, as the view cannot be written to. Each underscore becomes a space, so a
    // name shaped like "one_two" reads "one two" after the chord.
    std::string words(name);
    for (char& c : words) {
      if (c == '_') c = ' ';
    }
    return "Standard shortcut (" + std::string(chordString(*hotkey)) + ") — " + words + ".";
  }
  return std::string(name);
}

// Shortcuts take no arguments, so they share the empty parameters with names outside the
// catalogue.
Parameters parameters(std::string_view name, const ModelCoordinateSpace& space) {
  if (const ToolRow* row = tool(name)) return row->parameters(space);
  return noParameters(space);
}

}  // namespace

std::span<const std::string> AgentToolSpecs::actionNames() { return names(); }

std::vector<WireToolSpec> AgentToolSpecs::all(const ModelCoordinateSpace& space) {
  std::vector<WireToolSpec> specs;
  for (const std::string& name : names()) specs.push_back(WireToolSpec{schema(name, space)});
  return specs;
}

std::string AgentToolSpecs::schema(std::string_view name, const ModelCoordinateSpace& space) {
  // The pair is unpacked into two local values so that each can be moved into the definition
  // below.
  auto [properties, required] = parameters(name, space);
  // nlohmann::json keeps object keys sorted, and dump() writes UTF-8 as is.
  const json definition = {
      {"type", "function"},
      {"function",
       {{"name", name},
        {"description", description(name, space)},
        {"parameters", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}}},
  };
  try {
    // dump() throws when a string is not valid UTF-8, which a name given by the caller could
    // cause. The result is then an empty object, so the returned text is still JSON.
    return definition.dump();
  } catch (const json::exception&) {
    return "{}";
  }
}

}  // namespace orvane
