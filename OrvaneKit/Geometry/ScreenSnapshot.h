#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "OrvaneKit/Geometry/DisplayArea.h"
#include "OrvaneKit/Geometry/DisplayProviding.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The display geometry at one moment: the usable frame of each display in top-left
// points, in the window system's order (primary first), and the whole frame of
// the monitor each one lies on. A plain value handed to the engine's queue; the
// live reading is the platform layer's.
class ScreenSnapshot final : public DisplayProviding {
public:
  ScreenSnapshot() = default;
  // Each usable frame is the whole monitor.
  explicit ScreenSnapshot(std::vector<Rect> displayFrames) : frames_(std::move(displayFrames)) {}
  // `monitorFrames[i]` is the monitor `displayFrames[i]` lies on; missing
  // entries are taken as the usable frame itself.
  ScreenSnapshot(std::vector<Rect> displayFrames, std::vector<Rect> monitorFrames)
      : frames_(std::move(displayFrames)), monitors_(std::move(monitorFrames)) {}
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

  // The monitor of the usable frame `usable` (one of frames()); the frame
  // itself when its monitor is not known.
  Rect monitorFrame(const Rect& usable) const {
    for (std::size_t i = 0; i < frames_.size() && i < monitors_.size(); ++i) {
      if (frames_[i] == usable) return monitors_[i];
    }
    return usable;
  }

  // The display a pointer at `point` is on: the one whose usable frame holds
  // it, else the one whose monitor holds it (the pointer is on a panel), else
  // the one whose usable frame is nearest; nothing without displays.
  std::optional<DisplayArea> displayArea(Point point) const {
    const auto area = [&](std::size_t i) {
      return DisplayArea{frames_[i], i < monitors_.size() ? monitors_[i] : frames_[i]};
    };
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (frames_[i].contains(point)) return area(i);
    }
    for (std::size_t i = 0; i < frames_.size() && i < monitors_.size(); ++i) {
      if (monitors_[i].contains(point)) return area(i);
    }
    const auto nearest = displayFrameContaining(frames_, point);
    if (!nearest) return std::nullopt;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (frames_[i] == *nearest) return area(i);
    }
    return std::nullopt;
  }

  bool operator==(const ScreenSnapshot& other) const {
    return frames_ == other.frames_ && monitors_ == other.monitors_;
  }

private:
  std::vector<Rect> frames_;
  std::vector<Rect> monitors_;
};

}  // namespace orvane
