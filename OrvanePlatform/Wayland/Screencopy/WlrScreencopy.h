#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Image/PixelRows.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "OrvanePlatform/Wayland/Screencopy/ScreencopyGeometry.h"

struct zwlr_screencopy_manager_v1;

namespace orvane {

// Reads what an output shows through wlroots' screencopy: the whole output or
// a region of it, into shared memory of our own. Only what is on screen can
// be read; the compositor does the crop and the scale (a region of W × H
// points comes back as W × H times the output's scale in pixels). Calls from
// any thread are taken one at a time.
class WlrScreencopy {
 public:
  // One read: the rows where the compositor wrote them, held for as long as
  // any copy of the frame is.
  struct Frame {
    std::shared_ptr<const ShmBuffer> buffer;
    PixelRows rows;
    bool yInverted = false;
    // The output's transform (wl_output's enum): the rows are in the
    // output's own orientation, not the layout's (see toUprightRGBA).
    std::int32_t transform = 0;
  };

  // `socket` empty: $WAYLAND_DISPLAY. An error when the compositor cannot be
  // reached or offers no screencopy.
  static std::expected<std::unique_ptr<WlrScreencopy>, WaylandError> open(const std::string& socket = {});
  ~WlrScreencopy();

  // The outputs as they are now: a rotation or a new scale made since the
  // last read is seen.
  std::vector<WaylandOutput> outputs();
  // The output's pixels: `region` (logical points of that output) or the
  // whole output; `withCursor` draws the pointer in.
  std::expected<Frame, WaylandError> capture(const std::string& outputName, std::optional<ScreencopyCrop> region,
                                             bool withCursor);

 private:
  WlrScreencopy() = default;
  std::expected<std::shared_ptr<ShmBuffer>, WaylandError> bufferFor(int width, int height, int stride,
                                                                     std::uint32_t format);

  std::mutex mutex_;
  std::unique_ptr<WaylandConnection> connection_;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  std::vector<std::shared_ptr<ShmBuffer>> buffers_;  // kept for the next read of the same size
};

}  // namespace orvane
