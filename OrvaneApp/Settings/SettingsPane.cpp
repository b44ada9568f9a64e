#include "OrvaneApp/Settings/SettingsPane.h"

#include <array>

namespace orvane {
namespace {

constexpr std::array<SettingsPane, 6> cases = {SettingsPane::general, SettingsPane::gestures, SettingsPane::dictation,
                                               SettingsPane::vision,  SettingsPane::agent,    SettingsPane::models};

}  // namespace

std::string_view toString(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::general: return "general";
    case SettingsPane::gestures: return "gestures";
    case SettingsPane::dictation: return "dictation";
    case SettingsPane::vision: return "vision";
    case SettingsPane::agent: return "agent";
    case SettingsPane::models: return "models";
  }
  return "general";
}

template <>
std::optional<SettingsPane> fromString<SettingsPane>(std::string_view text) {
  for (SettingsPane pane : cases) {
    if (toString(pane) == text) return pane;
  }
  return std::nullopt;
}

template <>
std::span<const SettingsPane> allCases<SettingsPane>() {
  return cases;
}

}  // namespace orvane
