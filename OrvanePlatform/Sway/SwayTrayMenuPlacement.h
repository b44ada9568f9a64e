#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// Where the menu of our tray icon opens under sway. Its tray host (swaybar)
// tells the icon nothing about where it was clicked, and a Wayland client
// cannot ask where the pointer is, so the menu goes where the icon is: swaybar
// draws the tray at the right end of the bar, so the menu's top-right corner
// meets the bar's inner edge there (below a bar at the top, above one at the
// bottom), within the output. The output is the one holding the focused
// workspace when a bar shows a tray there, else the first that shows one.
// `bars` is the array of get_bar_config objects, `outputs` and `workspaces`
// the replies of get_outputs and get_workspaces. The menu's top-left corner in
// layout points, or nothing when no bar shows a tray.
std::optional<Point> swayTrayMenuOrigin(const nlohmann::json& bars, const nlohmann::json& outputs,
                                        const nlohmann::json& workspaces, Size menu);

// The same, asked of sway now; nothing when it cannot be reached.
std::optional<Point> currentSwayTrayMenuOrigin(Size menu, const std::string& swaySocket = {});

}  // namespace orvane
