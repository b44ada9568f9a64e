#include "OrvaneKit/VoiceCommands/VoiceCommand.h"


namespace orvane {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::string VoiceCommand::previewDescription() const {
  return std::visit(
      Overloaded{
          [](const SearchWindows& c) { return "search windows: " + c.query; },
          [](const AgentRequest& c) { return "agent request: " + c.goal; },
          [](const RaiseWindow& c) { return "raise window: " + c.query; },
          [](const SnapWindow& c) { return "snap frontmost window: " + std::string(previewLabel(c.zone)); },
          [](const MaximizeWindow&) { return std::string("maximize frontmost window"); },
          [](const MinimizeWindow&) { return std::string("minimize frontmost window"); },
          [](const ShowScreenInventory&) { return std::string("show screen inventory"); },
          [](const ScreenInventory& c) { return "screen item: " + c.command.previewDescription(); },
      },
      value);
}

}  // namespace orvane

std::size_t std::hash<orvane::VoiceCommand>::operator()(const orvane::VoiceCommand& command) const noexcept {
  using orvane::VoiceCommand;
  const std::size_t payload = std::visit(
      [](const auto& c) -> std::size_t {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, VoiceCommand::SearchWindows> ||
                      std::is_same_v<T, VoiceCommand::RaiseWindow>) {
          return std::hash<std::string>{}(c.query);
        } else if constexpr (std::is_same_v<T, VoiceCommand::AgentRequest>) {
          return std::hash<std::string>{}(c.goal);
        } else if constexpr (std::is_same_v<T, VoiceCommand::SnapWindow>) {
          return std::hash<orvane::SnapZone>{}(c.zone);
        } else if constexpr (std::is_same_v<T, VoiceCommand::ScreenInventory>) {
          return std::hash<orvane::ScreenInventoryCommand>{}(c.command);
        } else {
          return 0;
        }
      },
      command.value);
  return payload * 31 + command.value.index();
}
