#pragma once

#include <string>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Agent/TargetWindowNaming.h"

namespace orvane {

// The gate's confirmation prompt followed by a blank line and where the action
// lands: "Lands in: “Untitled 1” — Mousepad". A pointer action lands in the
// window under its (first) point, raising a window in that window, and every
// other action with an effect in the window with the keyboard. The prompt
// comes back unchanged for an action without effect or without a namer.
std::string promptWithTarget(const std::string& prompt, const AgentAction& action, TargetWindowNaming* windows);

}  // namespace orvane
