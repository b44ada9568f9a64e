#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// What can be done to an inventory entry, stored by its raw name:
//   move         move the pointer to the entry
//   click        left click on it
//   doubleClick  left double-click on it
//   rightClick   right click on it
enum class ScreenInventoryActionKind { move, click, doubleClick, rightClick };

std::string_view toString(ScreenInventoryActionKind kind);
template <>
std::optional<ScreenInventoryActionKind> fromString<ScreenInventoryActionKind>(std::string_view text);
template <>
std::span<const ScreenInventoryActionKind> allCases<ScreenInventoryActionKind>();
// "move pointer", "click", "double-click", "right-click".
std::string_view displayName(ScreenInventoryActionKind kind);

// An action on the entry with a 1-based number; the number is not checked here.
struct ScreenInventoryCommand {
  int itemNumber = 0;
  ScreenInventoryActionKind action = ScreenInventoryActionKind::move;

  // The snapshot's item with this number; nothing when there is none.
  std::optional<ScreenInventoryItem> item(const ScreenInventorySnapshot& snapshot) const;
  // The pointer action aimed at the item's desktop point; its boxes are not used.
  AgentAction agentAction(const ScreenInventoryItem& item) const;
  // The action's display name, " item " and the number: "double-click item 4".
  std::string previewDescription() const;

  // {"itemNumber": 4, "action": "doubleClick"}; both keys required.
  nlohmann::json toJSON() const;
  static std::expected<ScreenInventoryCommand, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ScreenInventoryCommand&) const = default;
};

// How the live runtime gates a command:
//   configuredPolicy   the runtime's own gate under the configured safety policy (spoken commands)
//   userConfirmedLive  the user has just confirmed this one action (confirmed panel actions)
enum class ScreenInventoryCommandExecution { configuredPolicy, userConfirmedLive };

}  // namespace orvane

template <>
struct std::hash<orvane::ScreenInventoryCommand> {
  std::size_t operator()(const orvane::ScreenInventoryCommand& c) const noexcept {
    return std::hash<int>{}(c.itemNumber) * 31 + static_cast<std::size_t>(c.action);
  }
};
