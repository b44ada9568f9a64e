#include "OrvaneKit/Grounding/LocateAnythingInventoryProfile.h"

#include <array>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Geometry/GeometryJSON.h"
#include "OrvaneKit/Grounding/LocateAnythingInventoryItem.h"
#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

namespace fields = json_fields;
namespace task = locate_anything_task;

const std::array<LocateAnythingInventoryProfile, 3>& profiles() {
  static const std::array<LocateAnythingInventoryProfile, 3> all = {
      LocateAnythingInventoryProfile{"ui", "UI Elements",
                                     {task::UiInventory{LocateAnythingInventoryProfile::uiCategories()}}},
      LocateAnythingInventoryProfile{"document", "Document Layout",
                                     {task::DocumentLayout{LocateAnythingInventoryProfile::documentCategories()}}},
      LocateAnythingInventoryProfile{"objects", "Common Objects",
                                     {task::ObjectDetection{LocateAnythingInventoryProfile::commonObjectCategories()}}},
  };
  return all;
}

}  // namespace

const std::vector<std::string>& LocateAnythingInventoryProfile::uiCategories() {
  static const std::vector<std::string> list = {
      "button",      "icon",        "text field", "search field", "checkbox",     "radio button",
      "toggle",      "slider",      "tab",        "toolbar",      "sidebar",      "menu item",
      "dropdown",    "link",        "close button", "minimize button", "maximize button"};
  return list;
}

const std::vector<std::string>& LocateAnythingInventoryProfile::documentCategories() {
  static const std::vector<std::string> list = {"title", "heading", "paragraph", "table",     "figure",
                                                "chart", "list",    "button",    "text field"};
  return list;
}

const std::vector<std::string>& LocateAnythingInventoryProfile::commonObjectCategories() {
  static const std::vector<std::string> list = {"person", "car",    "bicycle", "dog",   "cat",
                                                "chair",  "table",  "screen",  "phone", "book"};
  return list;
}

const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::ui() { return profiles()[0]; }
const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::document() { return profiles()[1]; }
const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::commonObjects() { return profiles()[2]; }

std::span<const LocateAnythingInventoryProfile> LocateAnythingInventoryProfile::builtIn() { return profiles(); }

std::optional<LocateAnythingInventoryProfile> LocateAnythingInventoryProfile::builtIn(std::string_view id) {
  for (const auto& profile : profiles()) {
    if (profile.id == id) return profile;
  }
  return std::nullopt;
}

nlohmann::json LocateAnythingInventoryProfile::toJSON() const {
  return nlohmann::json{{"id", id}, {"displayName", displayName}, {"request", request.toJSON()}};
}

std::expected<LocateAnythingInventoryProfile, DecodeError> LocateAnythingInventoryProfile::fromJSON(
    const nlohmann::json& object) {
  if (auto ok = fields::requireObject(object, "inventory profile"); !ok) return std::unexpected(ok.error());
  LocateAnythingInventoryProfile profile;
  if (auto ok = fields::required(object, "id", profile.id, fields::readString); !ok) return std::unexpected(ok.error());
  if (auto ok = fields::required(object, "displayName", profile.displayName, fields::readString); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = fields::required(object, "request", profile.request, fields::via<LocateAnythingRequest>()); !ok) {
    return std::unexpected(ok.error());
  }
  return profile;
}

nlohmann::json LocateAnythingInventoryItem::toJSON() const {
  return nlohmann::json{
      {"id", id}, {"label", label}, {"box", geometry_json::toJSON(box)}, {"sourceTaskID", sourceTaskID}};
}

std::expected<LocateAnythingInventoryItem, DecodeError> LocateAnythingInventoryItem::fromJSON(
    const nlohmann::json& object) {
  if (auto ok = fields::requireObject(object, "inventory item"); !ok) return std::unexpected(ok.error());
  LocateAnythingInventoryItem item;
  auto rect = [](const nlohmann::json& value, std::string_view key) { return geometry_json::readRect(value, key); };
  if (auto ok = fields::required(object, "id", item.id, fields::readString); !ok) return std::unexpected(ok.error());
  if (auto ok = fields::required(object, "label", item.label, fields::readString); !ok) return std::unexpected(ok.error());
  if (auto ok = fields::required(object, "box", item.box, rect); !ok) return std::unexpected(ok.error());
  if (auto ok = fields::required(object, "sourceTaskID", item.sourceTaskID, fields::readString); !ok) {
    return std::unexpected(ok.error());
  }
  return item;
}

}  // namespace orvane
