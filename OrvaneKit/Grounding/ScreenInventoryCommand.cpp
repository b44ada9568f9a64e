/*
 * Carries a numbered-item command between its JSON form, its preview text and the pointer action
 * it stands for. A command holds just a number and a kind, so carrying it out takes two steps:
 * item() looks the number up in a snapshot, then agentAction() aims at the entry found. The raw
 * names from toString are what toJSON writes and fromString matches, while displayName feeds the
 * preview text alone.
 */
#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

// Backs both fromString and allCases, so a new kind has to be added here as well as to the
// switches; otherwise toString could write a name that fromString rejects.
constexpr std::array actionKinds = {
    ScreenInventoryActionKind::move,
    ScreenInventoryActionKind::click,
    ScreenInventoryActionKind::doubleClick,
    ScreenInventoryActionKind::rightClick,
};

}  // namespace

std::string_view toString(ScreenInventoryActionKind kind) {
  switch (kind) {
    case ScreenInventoryActionKind::move: return "move";
    case ScreenInventoryActionKind::click: return "click";
    case ScreenInventoryActionKind::doubleClick: return "doubleClick";
    case ScreenInventoryActionKind::rightClick: return "rightClick";
  }
  return "move";
}

template <>
std::optional<ScreenInventoryActionKind> fromString<ScreenInventoryActionKind>(std::string_view text) {
  // The comparison is exact, including case: "doubleClick" matches, "doubleclick" gives nothing.
  for (auto kind : actionKinds) {
    if (toString(kind) == text) return kind;
  }
  return std::nullopt;
}

template <>
std::span<const ScreenInventoryActionKind> allCases<ScreenInventoryActionKind>() {
  return actionKinds;
}

std::string_view displayName(ScreenInventoryActionKind kind) {
  switch (kind) {
    case ScreenInventoryActionKind::move: return "move pointer";
    case ScreenInventoryActionKind::click: return "click";
    case ScreenInventoryActionKind::doubleClick: return "double-click";
    case ScreenInventoryActionKind::rightClick: return "right-click";
  }
  return "move pointer";
}

std::optional<ScreenInventoryItem> ScreenInventoryCommand::item(const ScreenInventorySnapshot& snapshot) const {
  return snapshot.item(itemNumber);
}

// Ignores itemNumber and trusts the caller to pass the entry that item() returned for this
// command.
AgentAction ScreenInventoryCommand::agentAction(const ScreenInventoryItem& item) const {
  switch (action) {
    case ScreenInventoryActionKind::move: return AgentAction::moveMouse(item.desktopPoint);
    case ScreenInventoryActionKind::click: return AgentAction::click(item.desktopPoint, MouseButton::left);
    case ScreenInventoryActionKind::doubleClick: return AgentAction::doubleClick(item.desktopPoint, MouseButton::left);
    case ScreenInventoryActionKind::rightClick: return AgentAction::click(item.desktopPoint, MouseButton::right);
  }
  return AgentAction::moveMouse(item.desktopPoint);
}

nlohmann::json ScreenInventoryCommand::toJSON() const {
  return nlohmann::json{{"itemNumber", itemNumber}, {"action", toString(action)}};
}

std::expected<ScreenInventoryCommand, DecodeError> ScreenInventoryCommand::fromJSON(const nlohmann::json& object) {
  namespace fields = json_fields;
  if (auto ok = fields::requireObject(object, "screen inventory command"); !ok) return std::unexpected(ok.error());
  // Read at 64-bit width first so the range test sees the real value: 3000000000 is refused here
  // instead of being changed by the cast to int.
  std::int64_t number = 0;
  ScreenInventoryCommand command;
  if (auto ok = fields::required(object, "itemNumber", number, fields::readInt); !ok) return std::unexpected(ok.error());
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    return std::unexpected(DecodeError::dataCorrupted("itemNumber: number does not fit an integer"));
  }
  // Zero and negative numbers decode without error; they find no entry later, when item() is
  // called.
  command.itemNumber = static_cast<int>(number);
  if (auto ok = fields::required(object, "action", command.action, fields::readEnum<ScreenInventoryActionKind>); !ok) {
    return std::unexpected(ok.error());
  }
  return command;
}

std::string ScreenInventoryCommand::previewDescription() const {
  return std::string(displayName(action)) + " item " + std::to_string(itemNumber);
}

}  // namespace orvane
