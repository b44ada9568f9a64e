#pragma once

#include "OrvanePlatform/X11/X11Types.h"

namespace orvane {

// What a status overlay (the dictation indicator, the window-search trace)
// tells an EWMH window manager, pagers and compositors about itself.
struct StatusWindowHints {
  // Also names every desktop in _NET_WM_DESKTOP, for pagers that read a
  // window's desktop instead of its states.
  bool allDesktops = false;
  // Types the window as a notification in _NET_WM_WINDOW_TYPE, with utility
  // after it for managers that do not know that type.
  bool notification = false;
};

// Marks `window` above the others, on every desktop and out of the taskbar
// and pager (_NET_WM_STATE), plus what `hints` asks. A window manager reads
// these when the window is mapped, so they are set before. Nothing without a
// display. The caller's connection; the thread that owns it.
void setStatusWindowHints(Display* display, Window window, StatusWindowHints hints);

// Whether clicks on `window` go to the windows below it: an empty input shape
// lets them through; no input shape gives them back to the window. A toolkit
// that sets its own bounding shape may reset the input shape, so callers set
// this again after each one. Nothing without a display.
void setInputPassesThrough(Display* display, Window window, bool passesThrough);

}  // namespace orvane
