#pragma once

#include <string>

#include "OrvaneKit/Config/Configuration.h"

namespace orvane {

// A three-way summary of the lifecycle for the menu-bar icon and status line.
//   active    the engine runs or is starting
//   disabled  nothing is known yet
//   warning   the user has to do something
enum class StatusGlyph { active, disabled, warning };

// How the menu's Accessibility row reads.
//   granted    the permission is there
//   needsGrant the row offers to grant it
enum class AccessibilityRow { granted, needsGrant };

// What the menu shows of the lifecycle machine.
struct AppViewState {
  std::string statusLine;
  StatusGlyph statusGlyph = StatusGlyph::disabled;
  bool menuBarActive = false;  // true only while the window engine runs
  AccessibilityRow accessibilityRow = AccessibilityRow::needsGrant;
  Configuration configuration;

  bool operator==(const AppViewState&) const = default;
};

}  // namespace orvane
