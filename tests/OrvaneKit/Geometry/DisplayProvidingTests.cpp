#include "OrvaneKit/Geometry/DisplayProviding.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

const Rect kLeft(0, 0, 1440, 900);
const Rect kRight(1440, 0, 1920, 1080);

// A provider that has only the list, to check the shared rule behind it.
class ListProvider final : public DisplayProviding {
public:
  explicit ListProvider(std::vector<Rect> frames) : frames_(std::move(frames)) {}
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
  const DisplayProviding& provider = snapshot;
  EXPECT_EQ(provider.displayFrame({10, 10}), kLeft);
}

}  // namespace
}  // namespace orvane
