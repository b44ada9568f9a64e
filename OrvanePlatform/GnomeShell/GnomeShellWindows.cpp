/*
 * Holds the calculations behind the window and input code, with no calls to the Shell: finding the
 * window at a point, collecting monitor areas, translating modifiers both ways and placing a
 * restored window. The two modifier functions belong together, since fn and command both go out as
 * Mod4 and only the watched chords tell which one a Mod4 coming back stands for.
 */
#include "OrvanePlatform/GnomeShell/GnomeShellWindows.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// The right and bottom edges are excluded: a frame from 0 to 100 holds 0 but not 100, so of two
// windows side by side only one holds the shared edge.
bool holds(const Rect& frame, Point point) {
  return point.x >= frame.minX() && point.x < frame.maxX() && point.y >= frame.minY() && point.y < frame.maxY();
}

}  // namespace

std::optional<GnomeShellWindow> gnomeShellWindowAt(const std::vector<GnomeShellWindow>& windows, Point point) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->has(GnomeShellWindow::showing) && holds(it->frame, point)) return *it;
  }
  return std::nullopt;
}

ScreenSnapshot gnomeShellScreenSnapshot(const std::vector<GnomeShellMonitor>& monitors) {
  std::vector<Rect> usable;
  std::vector<Rect> frames;
  // Both lists grow in step, so the same index means the same monitor in each.
  for (const GnomeShellMonitor& monitor : monitors) {
    usable.push_back(monitor.workArea);
    frames.push_back(monitor.frame);
  }
  return ScreenSnapshot(std::move(usable), std::move(frames));
}

Modifier gnomeShellModifiers(std::uint32_t mask, const std::vector<Modifier>& chords) {
  namespace cm = clutter_modifiers;
  Modifier held;
  if (mask & cm::shift) held |= Modifier::shift;
  if (mask & cm::control) held |= Modifier::control;
  if (mask & cm::mod1) held |= Modifier::option;
  if (mask & (cm::mod4 | cm::super)) {
    // With only command+shift watched, Mod4 gives command; with both command and fn chords, or
    // none, it gives fn. Hyper's own bit counts only when neither Mod4 nor Super is set.
    const bool wantsCommand = std::any_of(chords.begin(), chords.end(), [](Modifier c) { return c.contains(Modifier::command); });
    const bool wantsFn = std::any_of(chords.begin(), chords.end(), [](Modifier c) { return c.contains(Modifier::fn); });
    held |= wantsCommand && !wantsFn ? Modifier::command : Modifier::fn;
  } else if (mask & cm::hyper) {
    held |= Modifier::command;
  }
  return held;
}

std::uint32_t gnomeShellChordMask(Modifier chord) {
  namespace cm = clutter_modifiers;
  std::uint32_t mask = 0;
  if (chord.contains(Modifier::shift)) mask |= cm::shift;
  if (chord.contains(Modifier::control)) mask |= cm::control;
  if (chord.contains(Modifier::option)) mask |= cm::mod1;
  // Both share one bit, so fn+shift and command+shift give the same mask, 64 + 1 = 65.
  if (chord.contains(Modifier::fn) || chord.contains(Modifier::command)) mask |= cm::mod4;
  return mask;
}

Rect restoredUnderPointer(const Rect& maximized, Size restoredSize, Point pointer) {
  // A frame without width has no fraction to take, so the pointer lands in the middle.
  const double fractionX =
      maximized.width() > 0 ? std::clamp((pointer.x - maximized.minX()) / maximized.width(), 0.0, 1.0) : 0.5;
  const double below = pointer.y - maximized.minY();
  // For a 1920x1080 frame at the origin restored to 800x600, a pointer at (960, 20) keeps its 20
  // and the window goes to (560, 0). At (960, 900) that no longer fits, so 900/1080 of 600 gives
  // 500 and the window goes to (560, 400).
  const double offsetY = below >= 0 && below < restoredSize.height
                             ? below
                             : (maximized.height() > 0 ? std::clamp(below / maximized.height(), 0.0, 1.0) : 0) *
                                   restoredSize.height;
  return Rect(std::round(pointer.x - fractionX * restoredSize.width), std::round(pointer.y - offsetY),
              restoredSize.width, restoredSize.height);
}

}  // namespace orvane
