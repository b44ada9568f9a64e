/*
 * Draws the snap preview as a bordered, translucent picture and puts it on a layer surface. show()
 * remembers the last frame asked for, creates the surface when a frame first arrives, and from
 * then on only shows or hides it.
 */
#include "OrvanePlatform/KWin/KWinSnapPreview.h"

#include <cmath>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Wayland/WaylandLayerSurface.h"

namespace orvane {
namespace {

// A translucent fill with a stronger edge, premultiplied ARGB, as the
// pointer overlay paints it under sway.
constexpr std::uint32_t previewFill = 0x400d1a31;
constexpr std::uint32_t previewEdge = 0xc0284f92;
constexpr int previewEdgeWidth = 3;

WaylandLayerSurface::Frame previewFrame(int width, int height) {
  WaylandLayerSurface::Frame frame{width, height, 1, std::vector<std::uint32_t>(std::size_t(width) * height)};
  for (int y = 0; y < height; ++y) {
    // The edge is drawn inside the frame, so a frame 6 pixels high or less is all edge.
    const bool edgeRow = y < previewEdgeWidth || y >= height - previewEdgeWidth;
    std::uint32_t* row = frame.pixels.data() + std::size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      row[x] = edgeRow || x < previewEdgeWidth || x >= width - previewEdgeWidth ? previewEdge : previewFill;
    }
  }
  return frame;
}

}  // namespace

KWinSnapPreview::KWinSnapPreview(std::string waylandDisplay) : display_(std::move(waylandDisplay)) {}

// Defined here, where WaylandLayerSurface is a complete type, as the unique_ptr needs to delete
// it.
KWinSnapPreview::~KWinSnapPreview() = default;

void KWinSnapPreview::show(std::optional<Rect> frame) {
  std::lock_guard hold(lock_);
  // Repeated requests for the same frame cost no repaint.
  if (frame == shown_) return;
  shown_ = frame;
  // A failed start is not tried again, so it is logged once and later calls do nothing.
  if (!surface_ && !failed_ && frame) {
    auto started = WaylandLayerSurface::start("orvane-snap-preview", {}, display_);
    if (!started) {
      Log::engine().warn("kwin: no snap preview ({})", started.error());
      failed_ = true;
    } else {
      surface_ = std::move(*started);
    }
  }
  if (!surface_) return;
  if (!frame || frame->isEmpty()) {
    surface_->hide();
    return;
  }
  // Rounded first, so the surface's size and the painted picture's agree to the pixel.
  const Rect place(std::round(frame->minX()), std::round(frame->minY()), std::round(frame->width()),
                   std::round(frame->height()));
  surface_->show(place, previewFrame(int(place.width()), int(place.height())));
}

}  // namespace orvane
