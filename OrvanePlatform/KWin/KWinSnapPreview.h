#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

class WaylandLayerSurface;

// The window engine's snap preview under KWin, where a client cannot place
// its own window: a translucent frame on a layer-shell surface of ours above
// every window, taking no clicks. Made on first use; any thread, never blocks
// on the compositor.
class KWinSnapPreview {
 public:
  explicit KWinSnapPreview(std::string waylandDisplay = {});
  ~KWinSnapPreview();
  KWinSnapPreview(const KWinSnapPreview&) = delete;
  KWinSnapPreview& operator=(const KWinSnapPreview&) = delete;

  // Shows the preview over `frame` (global points), or takes it down.
  void show(std::optional<Rect> frame);

 private:
  std::string display_;
  std::mutex lock_;
  std::unique_ptr<WaylandLayerSurface> surface_;
  bool failed_ = false;
  std::optional<Rect> shown_;
};

}  // namespace orvane
