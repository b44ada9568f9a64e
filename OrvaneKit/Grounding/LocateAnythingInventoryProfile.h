#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Grounding/LocateAnythingRequest.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// A named detection request: `id` prefixes the item ids and names the
// snapshot's profile, `displayName` is shown to the user and labels detections
// that came without a label.
struct LocateAnythingInventoryProfile {
  std::string id;
  std::string displayName;
  LocateAnythingRequest request;

  // The built-in profiles; the application scans with `ui`.
  static const LocateAnythingInventoryProfile& ui();             // "ui", "UI Elements"
  static const LocateAnythingInventoryProfile& document();       // "document", "Document Layout"
  static const LocateAnythingInventoryProfile& commonObjects();  // "objects", "Common Objects"
  // ui, document, commonObjects.
  static std::span<const LocateAnythingInventoryProfile> builtIn();
  // The first built-in profile with exactly this id.
  static std::optional<LocateAnythingInventoryProfile> builtIn(std::string_view id);

  static const std::vector<std::string>& uiCategories();            // 17 interface element kinds
  static const std::vector<std::string>& documentCategories();      // 9 layout kinds
  static const std::vector<std::string>& commonObjectCategories();  // 10 everyday objects

  // {"id": …, "displayName": …, "request": {"task": …}}; all three required.
  nlohmann::json toJSON() const;
  static std::expected<LocateAnythingInventoryProfile, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const LocateAnythingInventoryProfile&) const = default;
};

}  // namespace orvane
