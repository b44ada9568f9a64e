/*
 * Checks which display a point belongs to, for bare frame lists and for snapshots that pair usable
 * frames with whole monitors. A frame that contains the point wins, otherwise the one with the
 * nearest centre, and with no displays there is no answer. The free function, a minimal provider
 * and ScreenSnapshot are run over the same table, so the rule cannot drift apart between them.
 */
#include "OrvaneKit/Geometry/DisplayProviding.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

// The two frames meet at x = 1440 without a gap, so points on that line test which side owns the
// shared edge.
const Rect kLeft(0, 0, 1440, 900);
const Rect kRight(1440, 0, 1920, 1080);

// A provider that has only the list, to check the shared rule behind it.
class ListProvider final : public DisplayProviding {
public:
  explicit ListProvider(std::vector<Rect> frames) : frames_(std::move(frames)) {}
  // The one override in this class. displayFrame is left to the base class, which has to work from
  // this list.
  std::vector<Rect> displayFrames() const override { return frames_; }

private:
  std::vector<Rect> frames_;
};

TEST(DisplayProvidingTest, DisplayFrameContaining) {
  struct Row {
    const char* name;
    std::vector<Rect> frames;
    Point point;
    std::optional<Rect> expected;
  };
  // A frame owns its minimum edges but not its maximum ones, so x = 1440 is in the right frame
  // only. In the tie row, x = 15 is 10 away from both centres, at 5 and 25, and list order
  // decides.
  const std::vector<Row> rows{
      {"inside the second", {kLeft, kRight}, {1500, 50}, kRight},
      {"shared edge belongs to the right one", {kLeft, kRight}, {1440, 50}, kRight},
      {"outside both, left centre nearer", {kLeft, kRight}, {-100, 50}, kLeft},
      {"below both, right centre nearer", {kLeft, kRight}, {2500, 2000}, kRight},
      {"first containing frame wins", {kLeft, Rect(100, 100, 50, 50)}, {120, 120}, kLeft},
      {"tie goes to the earlier frame",
       {Rect(0, 0, 10, 10), Rect(20, 0, 10, 10)},
       {15, 5},
       Rect(0, 0, 10, 10)},
      {"no displays", {}, {0, 0}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(displayFrameContaining(row.frames, row.point), row.expected) << row.name;
    EXPECT_EQ(ListProvider(row.frames).displayFrame(row.point), row.expected) << row.name;
    EXPECT_EQ(ScreenSnapshot(row.frames).displayFrame(row.point), row.expected) << row.name;
  }
}

TEST(ScreenSnapshotTest, PlainValue) {
  ScreenSnapshot snapshot({kLeft, kRight});
  EXPECT_EQ(snapshot.displayFrames(), (std::vector<Rect>{kLeft, kRight}));
  ScreenSnapshot copy = snapshot;
  EXPECT_EQ(copy, snapshot);
  EXPECT_TRUE(ScreenSnapshot::empty().frames().empty());
  EXPECT_NE(ScreenSnapshot::empty(), snapshot);
  // Calls through the base type, as code that only knows DisplayProviding would.
  const DisplayProviding& provider = snapshot;
  EXPECT_EQ(provider.displayFrame({10, 10}), kLeft);
}

// Two monitors of different heights side by side, a 24 px panel along the top
// of the left one: which display a pointer position is judged against.
TEST(ScreenSnapshotTest, TheDisplayUnderThePointer) {
  const Rect leftMonitor(0, 0, 1440, 900), leftUsable(0, 24, 1440, 876);
  const Rect rightMonitor(1440, 0, 1280, 1024);
  // The two lists are matched by position: the first usable frame lies in the first monitor. The
  // right monitor has no panel, so it appears unchanged in both.
  const ScreenSnapshot snapshot({leftUsable, rightMonitor}, {leftMonitor, rightMonitor});
  const DisplayArea left{leftUsable, leftMonitor}, right{rightMonitor, rightMonitor};
  struct Row {
    const char* name;
    Point point;
    std::optional<DisplayArea> expected;
  };
  // Containment is judged by the monitor, so y = 0 on the panel still gives the left display.
  // Under the left monitor the centres (720, 450) and (2080, 512) compete: (1430, 1020) is about
  // 911 from the first and 825 from the second, so the right one wins.
  const Row rows[] = {
      {"inside the left usable frame", {700, 400}, left},
      {"on the left panel, above the usable frame", {700, 0}, left},
      {"the last column of the left monitor", {1439, 0}, left},
      {"the seam's first column belongs to the right", {1440, 0}, right},
      {"the right monitor's far corner", {2719, 1023}, right},
      // Below the shorter monitor the pointer is on neither: the nearest.
      {"under the left monitor, nearer its centre", {700, 1000}, left},
      {"under the left monitor, nearer the right's centre", {1430, 1020}, right},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(snapshot.displayArea(row.point), row.expected) << row.name;
  }
  // Without monitors each usable frame is its own monitor.
  EXPECT_EQ(ScreenSnapshot({kLeft, kRight}).displayArea({1500, 50}), (DisplayArea{kRight, kRight}));
  // Without any display there is not even a nearest one, so the result is nullopt instead of an
  // empty area.
  EXPECT_EQ(ScreenSnapshot::empty().displayArea({0, 0}), std::nullopt);
}

}  // namespace
}  // namespace orvane
