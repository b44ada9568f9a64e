#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/WindowSearch/WindowCapturing.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"
#include "OrvanePlatform/Wayland/Screencopy/ExtToplevelCapture.h"
#include "OrvanePlatform/Wayland/Screencopy/WlrScreencopy.h"

namespace orvane {

// Screenshots of single windows under sway. Where sway captures windows on
// their own (1.11 and later: ext-image-copy-capture of a toplevel), a shown
// window is read as it draws itself, whole even where other windows cover it,
// without sway's title bar and borders. Otherwise, or when the tree's window
// cannot be told apart in sway's toplevel list (another window with the same
// app id and title), the output that shows most of the window is read
// through screencopy, cropped to the window's outer frame as the layout tree
// has it now. Only what is on screen can be read that way: a window on a
// workspace not shown is uncapturable until it shows, and the parts of it
// that floating or full-screen windows cover are painted over in a neutral
// grey, so their text is never read as this window's (the image's coverage
// says how much of the window it holds). The image's content part leaves out
// sway's title bar and borders. A window read whole at the stored scale is
// handed out as the rows the compositor wrote, with no copy.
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
  // The window's own pixels through sway's window capture; nothing when sway
  // has none or cannot give this window's (the caller reads the screen then).
  std::optional<CapturedImage> ownPixels(const WindowInfo& window, const SwayWindow& shown);

  double captureScale_;
  std::shared_ptr<SwayTreeReader> tree_;
  std::string socket_;
  std::function<bool()> permitted_;
  std::mutex mutex_;
  std::unique_ptr<WlrScreencopy> screencopy_;
  std::unique_ptr<ExtToplevelCapture> toplevelCapture_;
  bool toplevelCaptureProbed_ = false;  // sway was asked once whether it has window capture
};

}  // namespace orvane
