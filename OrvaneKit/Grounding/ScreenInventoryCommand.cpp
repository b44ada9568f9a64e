#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"

#include <array>

namespace orvane {
namespace {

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

std::string ScreenInventoryCommand::previewDescription() const {
  return std::string(displayName(action)) + " item " + std::to_string(itemNumber);
}

}  // namespace orvane
