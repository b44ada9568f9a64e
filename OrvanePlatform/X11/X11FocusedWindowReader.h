#pragma once

#include <mutex>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// The client window with the keyboard focus, on a display connection of its
// own (opened on first use from DISPLAY): the focus window or the nearest of
// its ancestors with a WM_CLASS; where the focus is on the root or follows
// the pointer, the window manager's _NET_ACTIVE_WINDOW.
class X11FocusedWindowReader final : public FocusedWindowReading {
public:
  X11FocusedWindowReader() = default;

  std::optional<FocusedWindow> focusedWindow() override;

private:
  std::mutex mutex_;
  DisplayHandle display_;
};

}  // namespace orvane
