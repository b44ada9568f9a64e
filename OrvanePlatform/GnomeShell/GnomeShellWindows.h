#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"
#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

// A window as Orvane's Shell extension reports it: Mutter's window id (stable
// for the window's life), what it shows and its frame in global points.
struct GnomeShellWindow {
  // The bits of `flags`, as the extension sets them:
  //   minimized   minimised
  //   above       kept above the others
  //   maximized   maximised both ways
  //   fullscreen  full screen
  //   focused     has the keyboard focus
  //   showing     shown by the Shell (so placed), on the active workspace and
  //               not minimised
  //   movable     the window manager lets it move
  //   resizable   the window manager lets it change size
  enum Flag : std::uint32_t {
    minimized = 1u << 0,
    above = 1u << 1,
    maximized = 1u << 2,
    fullscreen = 1u << 3,
    focused = 1u << 4,
    showing = 1u << 5,
    movable = 1u << 6,
    resizable = 1u << 7,
  };

  std::uint64_t id = 0;
  std::string title;
  std::string wmClass;
  std::uint32_t pid = 0;
  Rect frame;
  int workspace = -1;  // -1: on every workspace
  std::uint32_t flags = 0;

  bool has(Flag flag) const { return (flags & flag) != 0; }
  bool operator==(const GnomeShellWindow&) const = default;
};

// A monitor: its work area (the top bar left out) and its whole frame.
struct GnomeShellMonitor {
  Rect workArea;
  Rect frame;
  bool primary = false;
  bool operator==(const GnomeShellMonitor&) const = default;
};

// The topmost showing window whose frame holds `point`, in a list ordered
// bottom to top as the extension gives it; nothing over the desktop.
std::optional<GnomeShellWindow> gnomeShellWindowAt(const std::vector<GnomeShellWindow>& windows, Point point);

// The displays: each monitor's work area as the usable frame, in the order given (primary first).
ScreenSnapshot gnomeShellScreenSnapshot(const std::vector<GnomeShellMonitor>& monitors);

// Clutter's modifier bits, as the extension hands them on.
namespace clutter_modifiers {
inline constexpr std::uint32_t shift = 1u << 0;
inline constexpr std::uint32_t control = 1u << 2;
inline constexpr std::uint32_t mod1 = 1u << 3;  // Alt
inline constexpr std::uint32_t mod4 = 1u << 6;  // Super, and Hyper in the usual keymaps
inline constexpr std::uint32_t super = 1u << 26;
inline constexpr std::uint32_t hyper = 1u << 27;
}  // namespace clutter_modifiers

// The held set of a Clutter mask. Super is fn and Hyper command, as on X11;
// both come as Mod4 in the usual keymaps, so when the watched chords name
// command and never fn, Mod4 is taken as command.
Modifier gnomeShellModifiers(std::uint32_t mask, const std::vector<Modifier>& chords);

// The Clutter mask the extension compares the held modifiers with for a chord
// (its kinds; the side bits are not told apart).
std::uint32_t gnomeShellChordMask(Modifier chord);

// Where a maximised window grabbed at `pointer` goes once restored to
// `restoredSize`: at the same fraction of its width under the pointer, and
// as far below its top as the pointer was where that still fits (else at the
// same fraction of its height), as the Shell's own drag of a maximised window does.
Rect restoredUnderPointer(const Rect& maximized, Size restoredSize, Point pointer);

}  // namespace orvane
