#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// A picture of ours shown above every window and bar, where a Wayland
// compositor lets no client place its own windows: a layer-shell surface on
// the overlay layer, never focused, at a rectangle of the layout (top-left
// global points) on every output that rectangle reaches. The picture comes
// as premultiplied ARGB frames drawn by the caller, shown through
// shared-memory buffers. Only the input region takes the pointer; everywhere
// else (by default everywhere) clicks go to the windows below.
//
// Owns a Wayland connection and a thread of its own; every request runs
// there, in order, and the button handler is called there.
class WaylandLayerSurface {
 public:
  // One picture: `width` × `height` pixels, row after row, premultiplied
  // ARGB in native byte order; `scale` pixels per point.
  struct Frame {
    int width = 0;
    int height = 0;
    int scale = 1;
    std::vector<std::uint32_t> pixels;
  };
  // A pointer button pressed or released over the input region: the place in
  // layout points, the Linux button code (BTN_LEFT, …) and whether it went down.
  using ButtonHandler = std::function<void(Point at, std::uint32_t button, bool pressed)>;

  // Connects to the compositor of WAYLAND_DISPLAY (or `display`); fails when
  // there is none or it lacks layer shell. `name` is the layer's namespace,
  // which the compositor may show or match rules on.
  static std::expected<std::unique_ptr<WaylandLayerSurface>, std::string> start(std::string name,
                                                                                ButtonHandler onButton = {},
                                                                                const std::string& display = {});
  // Takes the surfaces down and closes the connection. Not on the surface's thread.
  ~WaylandLayerSurface();
  WaylandLayerSurface(const WaylandLayerSurface&) = delete;
  WaylandLayerSurface& operator=(const WaylandLayerSurface&) = delete;

  // Shows `frame` over `place` (layout points; the frame covers it at its
  // scale), or moves and repaints what is shown. Any thread.
  void show(Rect place, Frame frame);
  // Takes it down. Any thread.
  void hide();
  // The parts of the layout (points) where the pointer goes to this surface;
  // none, the default: nowhere. Any thread.
  void setInputRegion(std::vector<Rect> regions);
  // Blocks until every request made so far has been handled by the
  // compositor, at most 5 s. For tests; not on the surface's thread.
  void sync();

 private:
  struct State;
  WaylandLayerSurface() = default;
  std::shared_ptr<State> state_;
};

}  // namespace orvane
