#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Accessibility/WindowControlling.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"
#include "OrvanePlatform/Sway/SwayError.h"

namespace orvane {

class SerialQueue;
class SwayIPC;

// A container of sway's layout tree as the window engine sees it.
struct SwayContainer {
  std::int64_t id = 0;  // con_id
  // The outer frame: the container's rect with its title bar above it (sway's
  // `rect` leaves the title bar out; `deco_rect` gives its height).
  Rect frame;
  bool floating = false;
  bool fullscreen = false;
  bool operator==(const SwayContainer&) const = default;
};

// The window the engine may take at `point` in a get_tree reply: on the
// visible workspace of the output under the point, floating windows first
// (the last one in sway's list is on top), then tiled ones. Tiled and full-screen
// windows are reported, so the caller can leave them alone; nothing over an
// empty spot, a bar or another output's hidden workspace.
std::optional<SwayContainer> swayContainerAt(const nlohmann::json& tree, Point point);

// The displays from get_outputs and get_workspaces: for each active output, the
// rect of its visible workspace (bars and exclusive zones left out) as the
// usable frame and the output's rect as its monitor, in layout points (sway's
// rects already carry each output's scale and transform).
ScreenSnapshot swayScreenSnapshot(const nlohmann::json& outputs, const nlohmann::json& workspaces);
// The same, asked of sway now; empty when it cannot be reached.
ScreenSnapshot currentSwayScreenSnapshot(const std::string& swaySocket = {});

// The window engine's windows under sway: the one under the pointer from
// get_tree, moved and sized with `[con_id=N] move absolute position X Y` and
// `resize set W H`. Tiled and full-screen windows are left alone, as under i3.
// A grabbed window keeps one command in flight on a thread of its own: frames
// committed meanwhile replace each other, and the newest goes next. When its
// gesture is over and it was resized, a thread the controller keeps makes sure
// the client took the last size.
class SwayWindowController final : public WindowControlling {
 public:
  // Empty: SWAYSOCK.
  explicit SwayWindowController(std::string swaySocket = {});
  ~SwayWindowController() override;

  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override;

 private:
  std::string socket_;
  // The thread that makes sure of a resized window's last size, and the
  // number of grabs so far: a settle ends when another grab begins.
  std::shared_ptr<SerialQueue> settling_;
  std::shared_ptr<std::atomic<std::uint64_t>> grabs_;
  std::shared_ptr<SwayIPC> ipc_;  // lazily connected, again after a loss
  std::mutex lock_;
};

// The command list for one frame of container `id`: position only, or size
// then position (sway keeps a floating window's centre when it resizes).
std::string swayFrameCommand(std::int64_t id, const Rect& frame, bool moveOnly);

}  // namespace orvane
