#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Support/SerialQueue.h"
#include "OrvaneKit/WindowSearch/WindowEnumerating.h"
#include "OrvanePlatform/X11/X11ClientWindows.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// The window list of an EWMH window manager: every managed client of
// _NET_CLIENT_LIST_STACKING that is an ordinary application window. It has its
// own X connection, used only on its serial queue.
class EwmhWindowEnumerator final : public WindowEnumerating {
 public:
  static constexpr const char* queueLabel = "com.brevik.orvane.windowsearch.enumerator";

  // `displayName` empty: $DISPLAY. Connects on first use, and again after the
  // connection broke.
  explicit EwmhWindowEnumerator(std::string displayName = {});

  // The windows listed now, in the window manager's stacking order (callers do
  // not rely on it). Without a readable list (no window manager, no display):
  // one error line and []. Any thread but the enumerator's queue; blocks.
  std::vector<WindowInfo> windows(std::stop_token stop = {}) override;

  // The record of one client, or nothing when the window is not listed. The
  // rules, in order:
  //   - a window id must be there;
  //   - only "layer 0" windows: no _NET_WM_WINDOW_TYPE, or NORMAL or DIALOG
  //     as its first known type (docks, desktops, menus, utility and
  //     notification windows are left out, our own panels among them);
  //   - an opacity of 0 leaves the window out;
  //   - the frame is the outer frame and must be readable;
  //   - the app name is the WM_CLASS class as written, else "";
  //   - the title is _NET_WM_NAME, else WM_NAME, an empty one none;
  //   - on screen: viewable, not hidden, and on the current desktop or on all;
  //   - the bundle id is the lower-cased WM_CLASS class.
  // It is read per window, so no per-process lookup (or its cache) is needed.
  static std::optional<WindowInfo> windowInfo(const X11ClientProperties& client);

 private:
  std::vector<WindowInfo> snapshot();

  std::string displayName_;
  DisplayHandle display_;  // only on queue_
  SerialQueue queue_;
};

}  // namespace orvane
