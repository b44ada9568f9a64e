#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One browser-style tab of a window.
struct TabInfo {
  std::uint32_t windowID = 0;
  int index = 0;  // position in the window's tab list
  std::string title;
  bool isSelected = false;

  // The window id, "#" and the index: tab 2 of window 7 is "7#2".
  std::string id() const { return std::to_string(windowID) + "#" + std::to_string(index); }

  // Every key required.
  static std::expected<TabInfo, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const TabInfo&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::TabInfo> {
  std::size_t operator()(const orvane::TabInfo& tab) const noexcept;
};
