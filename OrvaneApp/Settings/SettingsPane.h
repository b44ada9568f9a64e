#pragma once

#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// The panes of the Settings window, in sidebar order. No widget here: the
// shell names panes too.
//   general    start at login, the config file, version and About
//   gestures   move and resize chords, anchor and snapping
//   dictation  speech to text and its spoken commands
//   vision     window search
//   agent      the computer-use agent
//   models     downloaded models and endpoints
enum class SettingsPane { general, gestures, dictation, vision, agent, models };

std::string_view toString(SettingsPane pane);
template <>
std::optional<SettingsPane> fromString<SettingsPane>(std::string_view text);
template <>
std::span<const SettingsPane> allCases<SettingsPane>();

// The sidebar's and the detail's title: "General", "Gestures", "Dictation",
// "Search", "Agent", "Models".
std::string_view title(SettingsPane pane);
// The freedesktop icon name shown beside the title.
std::string_view iconName(SettingsPane pane);
// The features of which at least one must be registered for the pane to be
// listed; none for the two panes that are always listed.
std::optional<std::set<FeatureID>> requiredFeatures(SettingsPane pane);
// The panes listed for the registered `features`, in declared order.
std::vector<SettingsPane> visiblePanes(const std::set<FeatureID>& features);

}  // namespace orvane
