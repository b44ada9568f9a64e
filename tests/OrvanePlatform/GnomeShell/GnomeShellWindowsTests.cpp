/*
 * Checks the pure calculations behind window handling on GNOME Shell: finding the window under a
 * point, describing the displays, translating modifier masks in both directions and placing a
 * window restored during a drag. They need no running Shell, since each test passes plain values
 * in and compares what comes back, mostly from tables whose row name is shown on failure.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrvanePlatform/GnomeShell/GnomeShellWindows.h"

namespace orvane {
namespace {

namespace cm = clutter_modifiers;

constexpr std::uint32_t shownAndMovable = GnomeShellWindow::showing | GnomeShellWindow::movable;

GnomeShellWindow windowOf(std::uint64_t id, Rect frame, std::uint32_t flags = shownAndMovable) {
  GnomeShellWindow window;
  window.id = id;
  window.frame = frame;
  window.flags = flags;
  return window;
}

// Bottom to top, as the extension lists them.
TEST(GnomeShellWindowAt, TakesTheTopmostShowingWindowUnderThePoint) {
  // Windows 1 and 2 can be hit. Window 3 is minimised and window 4 lacks the showing flag, so both
  // must be passed over although they are higher in the list.
  const std::vector<GnomeShellWindow> windows = {
      windowOf(1, Rect(0, 32, 800, 600)),
      windowOf(2, Rect(100, 100, 400, 300)),
      windowOf(3, Rect(150, 150, 200, 200), GnomeShellWindow::minimized | GnomeShellWindow::movable),
      windowOf(4, Rect(600, 400, 300, 300), GnomeShellWindow::movable),  // on another workspace
  };
  struct Row {
    const char* name;
    Point point;
    std::optional<std::uint64_t> expected;
  };
  // Window 2 spans x 100 to 500 and y 100 to 400, with the ends excluded, so the point (500, 400)
  // falls through to window 1. The point (850, 650) lies inside window 4 alone, and so finds
  // nothing.
  const Row rows[] = {
      {"over both: the upper one", {200, 200}, 2},
      {"a minimised window above is not there", {160, 160}, 2},
      {"only the lower one", {50, 50}, 1},
      {"right and bottom edges are outside", {500, 400}, 1},
      {"a window of another workspace is not there", {850, 650}, std::nullopt},
      {"over the desktop", {1000, 800}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = gnomeShellWindowAt(windows, row.point);
    // This must be fatal, because the expected id is dereferenced below whenever a window was
    // found.
    ASSERT_EQ(found.has_value(), row.expected.has_value());
    if (found) {
      EXPECT_EQ(found->id, *row.expected);
    }
  }
}

TEST(GnomeShellScreenSnapshot, WorkAreasAreTheUsableFramesOnTheirMonitors) {
  // Each entry gives the usable frame, then the whole monitor's frame. The first monitor loses its
  // top 32 rows to the bar.
  const auto snapshot = gnomeShellScreenSnapshot({
      {Rect(0, 32, 1440, 868), Rect(0, 0, 1440, 900), true},
      {Rect(1440, 0, 1920, 1080), Rect(1440, 0, 1920, 1080), false},
  });
  EXPECT_EQ(snapshot.frames(), (std::vector<Rect>{Rect(0, 32, 1440, 868), Rect(1440, 0, 1920, 1080)}));
  EXPECT_EQ(snapshot.monitorFrame(Rect(0, 32, 1440, 868)), Rect(0, 0, 1440, 900));
  // The pointer on the top bar belongs to the display below it.
  const auto area = snapshot.displayArea({700, 10});
  ASSERT_TRUE(area);
  EXPECT_EQ(area->usable, Rect(0, 32, 1440, 868));
}

TEST(GnomeShellModifiers, MapsClutterMasksToTheHeldSet) {
  // Mod4 can mean fn or command, and the mask alone cannot tell which. The watched chords settle
  // it: the first list uses fn, the second only command.
  const std::vector<Modifier> superChords = {Modifier::fn | Modifier::option, Modifier::fn | Modifier::shift};
  const std::vector<Modifier> hyperChords = {Modifier::command | Modifier::option};
  struct Row {
    const char* name;
    std::uint32_t mask;
    std::vector<Modifier> chords;
    Modifier expected;
  };
  const Row rows[] = {
      {"nothing", 0, superChords, Modifier()},
      {"Super and Alt", cm::mod4 | cm::mod1, superChords, Modifier::fn | Modifier::option},
      {"the virtual Super bit alone", cm::super, superChords, Modifier::fn},
      {"Shift and Control", cm::shift | cm::control, superChords, Modifier::shift | Modifier::control},
      {"Mod4 is command when only command is watched", cm::mod4 | cm::mod1, hyperChords,
       Modifier::command | Modifier::option},
      {"Hyper's own bit is command", cm::hyper, superChords, Modifier::command},
      {"Caps Lock and the buttons are not modifiers", (1u << 1) | (1u << 8) | cm::mod1, superChords, Modifier::option},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gnomeShellModifiers(row.mask, row.chords), row.expected);
  }
}

TEST(GnomeShellChordMask, GivesTheKindsAsClutterBits) {
  EXPECT_EQ(gnomeShellChordMask(Modifier::fn | Modifier::option), cm::mod4 | cm::mod1);
  // Command gives the same bit as fn above, so the way back needs the list of chords.
  EXPECT_EQ(gnomeShellChordMask(Modifier::command | Modifier::control), cm::mod4 | cm::control);
  // The side of a Shift key has no bit of its own here; leftShift adds nothing to the plain shift
  // bit.
  EXPECT_EQ(gnomeShellChordMask(Modifier::fn | Modifier::shift | Modifier::leftShift), cm::mod4 | cm::shift);
  EXPECT_EQ(gnomeShellChordMask(Modifier()), 0u);
  // What the Shell sends for a held chord maps back to the chord.
  const std::vector<Modifier> chords = {Modifier::fn | Modifier::control};
  EXPECT_EQ(gnomeShellModifiers(gnomeShellChordMask(chords[0]), chords), chords[0]);
}

TEST(GnomeShellRestoredUnderPointer, KeepsTheGrabPointOnTheRestoredFrame) {
  const Rect maximized(0, 32, 1440, 868);
  struct Row {
    const char* name;
    Size restored;
    Point pointer;
    Rect expected;
  };
  // In the first row the pointer is at 360 of 1440, a quarter across, so it sits 100 into the
  // restored width of 400 and x is 360 - 100 = 260. Its 40 below the top fits the new height and
  // is kept: 72 - 40 = 32. In the last row 466 - 32 = 434 exceeds the height of 300, but is half
  // of 868, so y is 466 - 150 = 316.
  const Row rows[] = {
      {"a quarter across, 40 below the top", {400, 300}, {360, 72}, Rect(260, 32, 400, 300)},
      {"at the left edge", {400, 300}, {0, 100}, Rect(0, 32, 400, 300)},
      // Too far down for the restored height: the same fraction of its height.
      {"near the bottom", {400, 300}, {720, 466}, Rect(520, 316, 400, 300)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(restoredUnderPointer(maximized, row.restored, row.pointer), row.expected);
  }
}

}  // namespace
}  // namespace orvane
