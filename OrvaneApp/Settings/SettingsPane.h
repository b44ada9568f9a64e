#pragma once

#include <optional>
#include <span>
#include <string_view>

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

}  // namespace orvane
