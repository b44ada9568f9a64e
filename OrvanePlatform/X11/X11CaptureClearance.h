#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// The X side of taking our own windows off the screen for a capture. It cannot
// unmap them itself: a window manager maps its frames again only for its own
// clients' requests, so the toolkit hides and shows the windows the ICCCM way,
// and this class, on a connection of its own, waits for the server:
//
//   begin(ids)         waits (bounded) for the window manager to map those
//                      it has been asked to map and not yet taken in, notes
//                      the top-level windows that show ours (frames included)
//                      and where they are, grabs the keyboard and starts
//                      watching what is drawn under them;
//   (the toolkit hides the windows)
//   waitUntilCleared() returns once those top-level windows are unmapped or
//                      gone and nothing has been drawn where they were for
//                      `quiet` (the uncovered windows have repainted), or at
//                      `deadline` after begin;
//   (the capture runs; the toolkit shows the windows again)
//   end(focus)         waits until `focus`, when given, has the keyboard
//                      focus again (bounded), then lets the keyboard go.
//
// The keyboard is grabbed while our windows are away so that keys typed into a
// hidden panel are dropped instead of landing in the window below it (a
// terminal would run them). Without the Damage extension the repaint is given
// `quiet` three times over. Any thread, one at a time.
//
// A window the toolkit showed a moment before begin() may still wait for the
// window manager to map it. Hidden then and shown again before the window
// manager has handled the first map, it can be left withdrawn (the manager
// takes the second map request for the window it is still taking in, then
// the withdrawal); waiting for the map first keeps the requests in order.
class X11CaptureClearance {
public:
  struct Options {
    std::string displayName;  // empty: $DISPLAY
    std::chrono::milliseconds quiet{25};
    std::chrono::milliseconds deadline{400};
    std::chrono::milliseconds focusDeadline{300};
  };

  X11CaptureClearance();
  explicit X11CaptureClearance(Options options);

  // `windows` are X window ids of ours as the toolkit knows them.
  void begin(const std::vector<std::uint32_t>& windows);
  void waitUntilCleared();
  void end(std::uint32_t focus = 0);

  // The rectangles (root pixels) of the top-level windows noted by begin().
  const std::vector<Rect>& clearedRects() const { return rects_; }

private:
  void waitForPendingMaps(const std::vector<std::uint32_t>& windows);

  Options options_;
  DisplayHandle display_;
  std::vector<unsigned long> topLevels_;
  std::vector<Rect> rects_;
  std::chrono::steady_clock::time_point began_;
  unsigned long damage_ = 0;
  int damageEventBase_ = -1;
  bool grabbed_ = false;
};

}  // namespace orvane
