#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Agent/ScreenObserving.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"
#include "OrvanePlatform/Wayland/Screencopy/WlrScreencopy.h"

namespace orvane {

class BandedPNGEncoder;

// The agent's eyes under sway: each output read whole through screencopy,
// the pointer drawn in, as a PNG observation whose pixels map back to layout
// points by the default chain. Our own windows (by pid) and the windows of
// applications on the denylist (by app id, exact match) never show: their
// frames are covered with a flat fill. With a target window the observer
// shows that window alone instead: its frame cut from the output (what
// covers it is what the screen shows), read again where the tree has it at
// each observation, and refused for a denylisted application. The image is
// `captureScale` times the points on each side (at most the output's own
// pixels). Calls from any thread are taken one at a time.
class SwayScreenObserver final : public ScreenObserving {
 public:
  // The flat colour excluded windows are covered with (opaque dark grey).
  static constexpr std::uint8_t exclusionGrey = 0x30;

  // `captureScale` is clamped into 0.1…1. `waylandSocket` empty:
  // $WAYLAND_DISPLAY.
  SwayScreenObserver(double captureScale, const std::vector<std::string>& sensitiveDenylist,
                     std::shared_ptr<SwayTreeReader> tree, std::string waylandSocket = {});
  // The observer of one window (its con id).
  SwayScreenObserver(WindowInfo target, double captureScale, const std::vector<std::string>& sensitiveDenylist,
                     std::shared_ptr<SwayTreeReader> tree, std::string waylandSocket = {});
  ~SwayScreenObserver() override;

  // One observation per output, top-most then left-most first; [] when
  // nothing can be captured (logged). With a target: that window alone.
  std::vector<AgentObservation> observeDisplays(std::stop_token stop = {});
  // The first of observeDisplays, capturing only that output.
  std::optional<AgentObservation> observe(std::stop_token stop) override;

  double captureScale() const { return captureScale_; }
  const std::set<std::string>& denylist() const { return denylist_; }

  // The main output's frame (the top-most, then left-most) in points.
  static std::optional<Rect> mainOutputBounds(const std::string& waylandSocket = {});

 private:
  std::vector<AgentObservation> observeFirst(std::size_t atMost);
  std::optional<AgentObservation> observeTarget();
  std::optional<AgentObservation> encode(const WlrScreencopy::Frame& frame, Rect bounds,
                                         const std::vector<Rect>& covered, std::int64_t source);
  WlrScreencopy* screencopy();

  double captureScale_;
  std::set<std::string> denylist_;
  std::optional<WindowInfo> target_;
  std::shared_ptr<SwayTreeReader> tree_;
  std::string socket_;
  std::mutex mutex_;
  std::unique_ptr<WlrScreencopy> screencopy_;
  std::unique_ptr<BandedPNGEncoder> encoder_;
};

}  // namespace orvane
