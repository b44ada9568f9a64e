#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One top-level window as the window list reports it. Frames are in top-left
// global points.
struct WindowInfo {
  std::uint32_t windowID = 0;
  std::int32_t pid = 0;
  std::optional<std::string> bundleID;
  std::string appName;
  std::optional<std::string> title;
  Rect frame;
  bool isOnScreen = false;
  bool isMinimized = false;

  // The identity lists and maps use.
  std::uint32_t id() const { return windowID; }
  // On screen and not minimised.
  bool isCapturable() const { return isOnScreen && !isMinimized; }
  // A copy whose title is `title` (present, even when empty).
  WindowInfo redactingTitle(std::string title) const {
    WindowInfo copy = *this;
    copy.title = std::move(title);
    return copy;
  }

  // Keys in declaration order; "bundleID" and "title" are left out when absent.
  // The frame is [[x, y], [width, height]].
  static std::expected<WindowInfo, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  // Frames compare after normalising negative widths and heights, so a mirrored
  // rectangle is the same window frame.
  bool operator==(const WindowInfo& other) const {
    return windowID == other.windowID && pid == other.pid && bundleID == other.bundleID &&
           appName == other.appName && title == other.title && frame.minX() == other.frame.minX() &&
           frame.minY() == other.frame.minY() && frame.width() == other.frame.width() &&
           frame.height() == other.frame.height() && isOnScreen == other.isOnScreen &&
           isMinimized == other.isMinimized;
  }
};

// True when the app id is given and is in the deny list exactly; no built-in
// list is implied. Search, the screen inventory and the agent all skip such
// windows.
bool isSensitiveApp(const std::optional<std::string>& appID, const std::set<std::string>& denylist);

}  // namespace orvane

// Hashes the normalised frame, with -0 and +0 alike, so equal records hash equal.
template <>
struct std::hash<orvane::WindowInfo> {
  std::size_t operator()(const orvane::WindowInfo& window) const noexcept;
};
