#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"

namespace orvane {

// One window as the bridge script inside KWin reports it.
struct KWinWindow {
  std::string id;  // KWin's internalId, "{…}"
  std::string caption;
  std::string resourceClass;
  std::int64_t pid = 0;
  Rect frame;  // frameGeometry: the outer frame, decoration included; may be fractional
  bool normal = false;      // an application's main window (not a panel, the desktop, a menu)
  bool dialog = false;
  bool minimized = false;
  bool fullScreen = false;
  bool maximized = false;   // both ways
  bool onCurrentDesktop = true;
  bool moveable = true;
  bool resizeable = true;
  bool operator==(const KWinWindow&) const = default;
};

// One screen: its whole geometry and the part windows get
// (clientArea(MaximizeArea, …): panels left out).
struct KWinScreen {
  std::string name;
  Rect geometry;
  Rect workArea;
  bool operator==(const KWinScreen&) const = default;
};

// The desktop as the script's reports left it. Reports are JSON objects with
// any of these members, applied in this order:
//   "reset": true               what is known is dropped first (a new script)
//   "windows": [window…]        windows added or changed, whole
//   "removed": [id…]            windows gone
//   "stacking": [id…]           every window bottom to top
//   "screens": [screen…]        every screen with its work area
//   "active": id or ""          the active window
//   "cursor": {"x":…, "y":…}    the pointer
struct KWinLayout {
  std::vector<KWinWindow> windows;  // bottom to top
  std::vector<KWinScreen> screens;
  std::string active;
  std::optional<Point> cursor;

  // Applies one report; false (and nothing changed) when it is not an object.
  bool apply(const nlohmann::json& report);

  const KWinWindow* window(const std::string& id) const;
  // The topmost window the chords may take at `point`: a normal window or a
  // dialog, shown on the current desktop, not minimised; full-screen ones
  // are reported so the caller can leave them alone.
  const KWinWindow* windowAt(Point point) const;
  // The screens' work areas and geometries in KWin's (top-left global) space.
  ScreenSnapshot screenSnapshot() const;
};

// The command that sets a window's frame: the position alone keeps the size
// the window has when the script runs it.
nlohmann::json kwinFrameCommand(const std::string& id, const Rect& frame, bool moveOnly);
// The command that raises and focuses a window (unminimising it).
nlohmann::json kwinActivateCommand(const std::string& id);
// The command that takes a window out of its maximised state.
nlohmann::json kwinRestoreCommand(const std::string& id);
// The command that maximises a window both ways.
nlohmann::json kwinMaximizeCommand(const std::string& id);
// The command that starts or stops the pointer's reports.
nlohmann::json kwinCursorCommand(bool watch);
// The command that moves the windows of process `pid` titled `caption` to `origin` as they map.
nlohmann::json kwinPlaceCommand(std::int64_t pid, const std::string& caption, Point origin);

}  // namespace orvane
