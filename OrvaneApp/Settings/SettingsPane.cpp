/*
 * Ties each pane to its stored name, title, icon and required features, and works out which panes
 * to list. The cases array drives parsing, enumeration and listing, so its order becomes the order
 * of the sidebar. Each per-pane function is a switch without a default branch, followed by a
 * return that covers a value outside the enumerators.
 */
#include "OrvaneApp/Settings/SettingsPane.h"

#include <array>

namespace orvane {
namespace {

// A new enumerator has to be added here by hand. Without it fromString rejects the pane's name and
// visiblePanes never lists it, even when every switch handles it.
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
  // Comparing against toString keeps both directions in step. The match is exact: "vision" is
  // found, while "Vision", the title "Search" and empty text give nullopt.
  for (SettingsPane pane : cases) {
    if (toString(pane) == text) return pane;
  }
  return std::nullopt;
}

template <>
std::span<const SettingsPane> allCases<SettingsPane>() {
  // The span points into the constant array above, so it stays valid for the whole run.
  return cases;
}

std::string_view title(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::general: return "General";
    case SettingsPane::gestures: return "Gestures";
    case SettingsPane::dictation: return "Dictation";
    case SettingsPane::vision: return "Search";
    case SettingsPane::agent: return "Agent";
    case SettingsPane::models: return "Models";
  }
  return "General";
}

std::string_view iconName(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::general: return "preferences-system";
    case SettingsPane::gestures: return "preferences-system-windows";
    case SettingsPane::dictation: return "audio-input-microphone";
    case SettingsPane::vision: return "system-search";
    case SettingsPane::agent: return "system-run";
    case SettingsPane::models: return "package-x-generic";
  }
  return "preferences-system";
}

std::optional<std::set<FeatureID>> requiredFeatures(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::general:
    case SettingsPane::gestures: return std::nullopt;
    case SettingsPane::dictation: return std::set<FeatureID>{FeatureID::speechToText};
    case SettingsPane::vision: return std::set<FeatureID>{FeatureID::windowSearch};
    case SettingsPane::agent: return std::set<FeatureID>{FeatureID::agent};
    case SettingsPane::models:
      return std::set<FeatureID>{FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent};
  }
  return std::nullopt;
}

std::vector<SettingsPane> visiblePanes(const std::set<FeatureID>& features) {
  std::vector<SettingsPane> panes;
  for (SettingsPane pane : cases) {
    const auto required = requiredFeatures(pane);
    // No requirement means always listed, whereas an empty set would mean never listed, because
    // the loop below would find nothing.
    bool listed = !required;
    if (required) {
      // One match is enough. With only the agent feature registered the result is general,
      // gestures, agent, models.
      for (FeatureID feature : *required) listed = listed || features.contains(feature);
    }
    if (listed) panes.push_back(pane);
  }
  return panes;
}

}  // namespace orvane
