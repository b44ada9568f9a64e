#include "OrvaneKit/Agent/AgentToolCatalog.h"

#include <nlohmann/json.hpp>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Agent/CoordinateWording.h"
#include "OrvaneKit/Geometry/SnapZone.h"

namespace orvane {
namespace {

using nlohmann::json;

const std::vector<std::string>& names() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> v{"mouse_move", "left_click",    "right_click",     "middle_click",    "double_click",
                               "triple_click", "left_click_drag", "scroll",       "type",            "key",
                               "hold_key",   "wait",          "done",            "window_maximize", "window_minimize",
                               "window_snap"};
    for (StandardHotkey h : allCases<StandardHotkey>()) v.emplace_back(toolName(h));
    return v;
  }();
  return list;
}

std::string description(std::string_view name, const ModelCoordinateSpace& space) {
  const std::string point = CoordinateWording::toolPoint(space);
  if (name == "mouse_move") return "Move the mouse to " + point + " (no click).";
  if (name == "left_click" || name == "right_click" || name == "middle_click") return "Click at " + point + ".";
  if (name == "double_click") return "Double-click at " + point + ".";
  if (name == "triple_click") return "Triple-click at " + point + " (select a line).";
  if (name == "left_click_drag") return "Press at start_coordinate, drag to coordinate, release.";
  if (name == "scroll") return "Scroll at a coordinate in a direction by an amount.";
  if (name == "type") {
    return "Type literal text into the focused element; set press_enter=true to hit Return after (e.g. to run a "
           "typed command).";
  }
  if (name == "key") return "Press a key chord, e.g. \"ctrl+s\" or \"Return\".";
  if (name == "hold_key") return "Hold a key for a duration (seconds).";
  if (name == "wait") return "Wait for the UI to settle (seconds).";
  if (name == "done") return "The goal is complete or impossible; text is a short reason.";
  if (name == "window_maximize") return "Maximize the frontmost window to fill its display.";
  if (name == "window_minimize") return "Minimize the frontmost window to the taskbar.";
  if (name == "window_snap") {
    return "Snap the frontmost window to a screen zone (half, quarter, center, or maximize).";
  }
  if (auto hotkey = standardHotkeyFromToolName(name)) {
    std::string words(name);
    for (char& c : words) {
      if (c == '_') c = ' ';
    }
    return "Standard shortcut (" + std::string(chordString(*hotkey)) + ") — " + words + ".";
  }
  return std::string(name);
}

json coordinateSchema(const ModelCoordinateSpace& space) {
  return {{"type", "array"},
          {"items", {{"type", CoordinateWording::integral(space) ? "integer" : "number"}}},
          {"description", CoordinateWording::parameter(space)}};
}

json stringSchema(std::string_view text) { return {{"type", "string"}, {"description", text}}; }

std::pair<json, json> parameters(std::string_view name, const ModelCoordinateSpace& space) {
  const auto coordinate = [&space] { return coordinateSchema(space); };
  json none = json::object();
  if (name == "mouse_move" || name == "left_click" || name == "right_click" || name == "middle_click" ||
      name == "double_click" || name == "triple_click") {
    return {{{"coordinate", coordinate()}}, json::array({"coordinate"})};
  }
  if (name == "left_click_drag") {
    return {{{"start_coordinate", coordinate()}, {"coordinate", coordinate()}},
            json::array({"start_coordinate", "coordinate"})};
  }
  if (name == "scroll") {
    return {{{"coordinate", coordinate()},
             {"scroll_direction", {{"type", "string"}, {"enum", {"up", "down", "left", "right"}}}},
             {"scroll_amount", {{"type", "integer"}, {"description", "wheel clicks (default 3)"}}}},
            json::array({"coordinate", "scroll_direction"})};
  }
  if (name == "type") {
    return {{{"text", stringSchema("text to type")},
             {"press_enter", {{"type", "boolean"}, {"description", "press Return after typing (default false)"}}}},
            json::array({"text"})};
  }
  if (name == "key") {
    return {{{"text", stringSchema("key chord, e.g. ctrl+s or Return")}}, json::array({"text"})};
  }
  if (name == "hold_key") {
    return {{{"text", {{"type", "string"}}}, {"duration", {{"type", "number"}, {"description", "seconds"}}}},
            json::array({"text"})};
  }
  if (name == "wait") return {{{"duration", {{"type", "number"}, {"description", "seconds to wait"}}}}, json::array()};
  if (name == "done") return {{{"text", stringSchema("short reason")}}, json::array()};
  if (name == "window_snap") {
    json zones = json::array();
    for (SnapZone zone : allCases<SnapZone>()) zones.push_back(token(zone));
    return {{{"zone", {{"type", "string"}, {"enum", zones}, {"description", "target zone for the frontmost window"}}}},
            json::array({"zone"})};
  }
  return {none, json::array()};
}

}  // namespace

std::span<const std::string> AgentToolSpecs::actionNames() { return names(); }

std::vector<WireToolSpec> AgentToolSpecs::all(const ModelCoordinateSpace& space) {
  std::vector<WireToolSpec> specs;
  for (const std::string& name : names()) specs.push_back(WireToolSpec{schema(name, space)});
  return specs;
}

std::string AgentToolSpecs::schema(std::string_view name, const ModelCoordinateSpace& space) {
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
    return definition.dump();
  } catch (const json::exception&) {
    return "{}";
  }
}

}  // namespace orvane
