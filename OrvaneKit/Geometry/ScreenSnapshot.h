#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "OrvaneKit/Geometry/DisplayProviding.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The display geometry at one moment: the usable frame of each display in top-left
// points, in the window system's order (primary first). A plain value handed to the
// engine's queue; the live reading is the platform layer's.
class ScreenSnapshot final : public DisplayProviding {
public:
  ScreenSnapshot() = default;
  explicit ScreenSnapshot(std::vector<Rect> displayFrames) : frames_(std::move(displayFrames)) {}
  ScreenSnapshot(const ScreenSnapshot&) = default;
  ScreenSnapshot(ScreenSnapshot&&) noexcept = default;
  ScreenSnapshot& operator=(const ScreenSnapshot&) = default;
  ScreenSnapshot& operator=(ScreenSnapshot&&) noexcept = default;

  static ScreenSnapshot empty() { return ScreenSnapshot(); }

  std::vector<Rect> displayFrames() const override { return frames_; }
  // Same rule as the shared one, without copying the list.
  std::optional<Rect> displayFrame(Point point) const override {
    return displayFrameContaining(frames_, point);
  }

  const std::vector<Rect>& frames() const { return frames_; }

  bool operator==(const ScreenSnapshot& other) const { return frames_ == other.frames_; }

private:
  std::vector<Rect> frames_;
};

}  // namespace orvane
