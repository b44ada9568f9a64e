/*
 * Models a recognised command as a value holding one of eight alternatives, each with just the
 * data it needs. Commands can be built through the static factories, compared with ==, used as
 * hash keys through the std::hash specialisation, and read by visiting `value`. The order of the
 * alternatives goes into the hash, so reordering the variant changes hash values.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"

namespace orvane {

// The meaning of one transcribed utterance that was recognised as a command.
struct VoiceCommand {
  struct SearchWindows {
    std::string query;
    bool operator==(const SearchWindows&) const = default;
  };
  struct AgentRequest {
    std::string goal;
    bool operator==(const AgentRequest&) const = default;
  };
  // Has the same field as SearchWindows but must stay a type of its own, as the type alone says
  // which action is meant.
  struct RaiseWindow {
    std::string query;
    bool operator==(const RaiseWindow&) const = default;
  };
  struct SnapWindow {
    SnapZone zone;
    bool operator==(const SnapWindow&) const = default;
  };
  // Holds no data, so any two of them are equal.
  struct MaximizeWindow {
    bool operator==(const MaximizeWindow&) const = default;
  };
  struct MinimizeWindow {
    bool operator==(const MinimizeWindow&) const = default;
  };
  struct ShowScreenInventory {
    bool operator==(const ShowScreenInventory&) const = default;
  };
  struct ScreenInventory {
    ScreenInventoryCommand command;
    bool operator==(const ScreenInventory&) const = default;
  };

  // In declaration order: search, agent, raise, snap, maximize, minimize, show
  // the inventory, act on an inventory item.
  using Value = std::variant<SearchWindows, AgentRequest, RaiseWindow, SnapWindow, MaximizeWindow,
                             MinimizeWindow, ShowScreenInventory, ScreenInventory>;
  // A default-constructed command holds the first alternative: a window search with an empty
  // query.
  Value value;

  static VoiceCommand searchWindows(std::string query) { return {SearchWindows{std::move(query)}}; }
  static VoiceCommand agentRequest(std::string goal) { return {AgentRequest{std::move(goal)}}; }
  static VoiceCommand raiseWindow(std::string query) { return {RaiseWindow{std::move(query)}}; }
  static VoiceCommand snapWindow(SnapZone zone) { return {SnapWindow{zone}}; }
  static VoiceCommand maximizeWindow() { return {MaximizeWindow{}}; }
  static VoiceCommand minimizeWindow() { return {MinimizeWindow{}}; }
  static VoiceCommand showScreenInventory() { return {ShowScreenInventory{}}; }
  static VoiceCommand screenInventory(ScreenInventoryCommand command) { return {ScreenInventory{command}}; }

  // One line for logs and status messages ("search windows: mail").
  std::string previewDescription() const;

  // Equal only when alternative and payload both match; query and goal texts are compared byte for
  // byte, letter case included.
  bool operator==(const VoiceCommand&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::VoiceCommand> {
  std::size_t operator()(const orvane::VoiceCommand& command) const noexcept;
};
