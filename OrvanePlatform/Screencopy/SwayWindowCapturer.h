#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/WindowSearch/WindowCapturing.h"
#include "OrvanePlatform/Screencopy/WlrScreencopy.h"
#include "OrvanePlatform/SwayWindows/SwayTreeReader.h"

namespace orvane {

// Screenshots of single windows under sway: the output that shows most of
// the window is read through screencopy, cropped to the window's outer frame
// as the layout tree has it now. Only what is on screen can be read: a
// window on a workspace not shown is uncapturable until it shows, and the
// parts of it that floating or full-screen windows cover are painted over in
// a neutral grey, so their text is never read as this window's (the image's
// coverage says how much of the window it holds). The image's content part
// leaves out sway's title bar and borders. A window read whole at the stored
// scale is handed out as the rows the compositor wrote, with no copy.
class SwayWindowCapturer final : public WindowCapturing {
 public:
  // The colour covered parts of a window are painted in (opaque mid grey).
  static constexpr std::uint8_t neutralGrey = 0x80;

  // `captureScale` is clamped to 0.1…1. `waylandSocket` empty:
  // $WAYLAND_DISPLAY. `screenRecordingPermitted` empty: always (sway asks
  // nobody before a screencopy).
  SwayWindowCapturer(double captureScale, std::shared_ptr<SwayTreeReader> tree, std::string waylandSocket = {},
                     std::function<bool()> screenRecordingPermitted = {});
  ~SwayWindowCapturer() override;

  // The window's image. Errors: screenRecordingDenied without permission;
  // windowDisappeared when the tree no longer holds it; uncapturable when it
  // is not shown (another workspace, the scratchpad) or lies off every
  // output; captureFailed when sway or the compositor cannot be asked.
  // Blocks; any thread (captures are taken one at a time).
  std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& window, std::stop_token stop = {}) override;

  double captureScale() const { return captureScale_; }

 private:
  std::expected<WlrScreencopy*, CaptureError> screencopy();

  double captureScale_;
  std::shared_ptr<SwayTreeReader> tree_;
  std::string socket_;
  std::function<bool()> permitted_;
  std::mutex mutex_;
  std::unique_ptr<WlrScreencopy> screencopy_;
};

}  // namespace orvane
