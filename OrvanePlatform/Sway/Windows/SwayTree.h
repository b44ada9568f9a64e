#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// One application window of sway's layout tree (`get_tree`), as the window
// list, the raiser and the agent need it. Geometry is in layout coordinates,
// the top-left global points of the rest of the system.
struct SwayWindow {
  std::int64_t conID = 0;
  // The Wayland app id; for an XWayland client its WM_CLASS class.
  std::string appID;
  std::string title;
  std::int32_t pid = 0;
  std::string workspace;  // its name; "__i3_scratch" for the scratchpad
  std::string output;
  // The outer frame: the container with its title bar and borders.
  Rect frame;
  // What the client itself draws, inside the frame.
  Rect content;
  bool visible = false;   // on a shown workspace, not hidden behind a tab or stack
  bool floating = false;
  bool focused = false;
  bool fullscreen = false;
  bool xwayland = false;

  bool inScratchpad() const { return workspace == "__i3_scratch"; }
  bool operator==(const SwayWindow&) const = default;
};

// One workspace and the area it lays windows out in (bars excluded).
struct SwayWorkspace {
  std::string name;
  std::string output;
  Rect area;
  bool visible = false;
  bool focused = false;
  bool operator==(const SwayWorkspace&) const = default;
};

// What a `get_tree` reply holds of the windows and workspaces.
struct SwayLayout {
  // Depth first, in the tree's order: each workspace's tiled windows, then its
  // floating ones, which sway draws above them (the last drawn on top).
  std::vector<SwayWindow> windows;
  std::vector<SwayWorkspace> workspaces;

  // The focused window, if a window holds the focus.
  const SwayWindow* focusedWindow() const;
  // The window with this con id.
  const SwayWindow* window(std::int64_t conID) const;
  // The topmost visible window whose frame holds `point`: a floating window
  // before a tiled one, the last drawn floating one first; full-screen
  // windows cover their whole workspace.
  const SwayWindow* windowAt(Point point) const;
  // The frames sway draws over `window` on its workspace: every floating
  // window above a tiled one, the later floating ones above a floating one,
  // and a full-screen window above all others.
  std::vector<Rect> framesAbove(const SwayWindow& window) const;
};

// The layout read from a `get_tree` reply. Nodes without a client (outputs,
// workspaces, split containers) are no windows; malformed parts are skipped.
SwayLayout parseSwayTree(const nlohmann::json& tree);

// The window list's record of a window: the con id is its id; the app id is
// both the application name and (lower-cased, as X11 WM_CLASS ids are) the id
// the denylist holds; a window in the scratchpad counts as minimised.
WindowInfo windowInfoOf(const SwayWindow& window);

}  // namespace orvane
