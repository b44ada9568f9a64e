#pragma once

#include <optional>
#include <span>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The first frame that contains the point (far edges excluded), else the frame
// whose centre is nearest (earlier frame on a tie); nothing when there are none.
std::optional<Rect> displayFrameContaining(std::span<const Rect> frames, Point point);

// Anything that knows the usable frames of the displays, in top-left points.
class DisplayProviding {
public:
  virtual ~DisplayProviding() = default;

  // Usable frame of each display, primary first; empty when no display is known.
  virtual std::vector<Rect> displayFrames() const = 0;

  // The display frame holding `point`, else the nearest; nothing without displays.
  virtual std::optional<Rect> displayFrame(Point point) const {
    return displayFrameContaining(displayFrames(), point);
  }

protected:
  DisplayProviding() = default;
  DisplayProviding(const DisplayProviding&) = default;
  DisplayProviding& operator=(const DisplayProviding&) = default;
};

}  // namespace orvane
