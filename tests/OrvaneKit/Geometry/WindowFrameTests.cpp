#include "OrvaneKit/Geometry/GeometryStrategy.h"
#include "OrvaneKit/Geometry/GestureStart.h"
#include "OrvaneKit/Geometry/WindowFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvane {
namespace {

using Corner = WindowFrame::Corner;
const Rect kFrame(100, 100, 400, 300);
const Size kMin{200, 150};

TEST(GeometryStrategyTest, FrameFromStartAndDisplacement) {
  struct Row {
    const char* name;
    GeometryStrategy strategy;
    Vector delta;
    Rect expected;
  };
  const std::vector<Row> rows{
      {"top-left grows inward",
       GeometryStrategy::resizeCorner(Corner::topLeft, kMin),
       {50, 20},
       {150, 120, 350, 280}},
      {"top-left stops at the minimum",
       GeometryStrategy::resizeCorner(Corner::topLeft, kMin),
       {300, 0},
       {300, 100, 200, 300}},
      {"top-left dragged past the anchor does not flip",
       GeometryStrategy::resizeCorner(Corner::topLeft, kMin),
       {900, 900},
       {300, 250, 200, 150}},
      {"bottom-left keeps top-right",
       GeometryStrategy::resizeCorner(Corner::bottomLeft, kMin),
       {-40, 30},
       {60, 100, 440, 330}},
      {"top-right keeps bottom-left",
       GeometryStrategy::resizeCorner(Corner::topRight, kMin),
       {40, -30},
       {100, 70, 440, 330}},
      {"bottom-right corner",
       GeometryStrategy::resizeCorner(Corner::bottomRight, kMin),
       {10, 10},
       {100, 100, 410, 310}},
      {"bottom-right shrinks to the minimum",
       GeometryStrategy::resizeBottomRight(kMin),
       {-250, -200},
       {100, 100, 200, 150}},
      {"bottom-right grows", GeometryStrategy::resizeBottomRight(kMin), {25, 5}, {100, 100, 425, 305}},
      {"move", GeometryStrategy::move(), {-30, 10}, {70, 110, 400, 300}},
  };
  for (const Row& row : rows) EXPECT_EQ(row.strategy.frame(kFrame, row.delta), row.expected) << row.name;
}

TEST(GeometryStrategyTest, ZeroDisplacementKeepsTheStartFrame) {
  const std::vector<GeometryStrategy> strategies{
      GeometryStrategy::move(),
      GeometryStrategy::resizeBottomRight(kMin),
      GeometryStrategy::resizeCorner(Corner::topLeft, kMin),
      GeometryStrategy::resizeCorner(Corner::topRight, kMin),
      GeometryStrategy::resizeCorner(Corner::bottomLeft, kMin),
      GeometryStrategy::resizeCorner(Corner::bottomRight, kMin),
  };
  for (const auto& s : strategies) EXPECT_EQ(s.frame(kFrame, {}), kFrame);
}

TEST(GeometryStrategyTest, AnchorCornerNeverMoves) {
  const std::vector<std::pair<Corner, Corner>> pairs{{Corner::topLeft, Corner::bottomRight},
                                                     {Corner::topRight, Corner::bottomLeft},
                                                     {Corner::bottomLeft, Corner::topRight},
                                                     {Corner::bottomRight, Corner::topLeft}};
  const std::vector<Vector> deltas{{-500, -500}, {-50, 70}, {0, 0}, {33, -12}, {800, 800}};
  for (auto [moving, anchor] : pairs) {
    for (Vector d : deltas) {
      Rect r = WindowFrame::resized(kFrame, moving, d, kMin);
      EXPECT_EQ(WindowFrame::point(anchor, r), WindowFrame::point(anchor, kFrame));
      EXPECT_GE(r.size.width, kMin.width);
      EXPECT_GE(r.size.height, kMin.height);
    }
  }
}

TEST(GeometryStrategyTest, NotANumberGivesTheMinimum) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(WindowFrame::resizedBottomRight(kFrame, {nan, 0}, kMin), Rect(100, 100, 200, 300));
  EXPECT_EQ(WindowFrame::resized(kFrame, Corner::topLeft, {0, nan}, kMin), Rect(100, 250, 400, 150));
}

TEST(GeometryStrategyTest, OnlyMoveKeepsSizeAndSnaps) {
  EXPECT_TRUE(GeometryStrategy::move().preservesSize());
  EXPECT_TRUE(GeometryStrategy::move().allowsSnap());
  for (const auto& s :
       {GeometryStrategy::resizeBottomRight(kMin), GeometryStrategy::resizeCorner(Corner::topLeft, kMin)}) {
    EXPECT_FALSE(s.preservesSize());
    EXPECT_FALSE(s.allowsSnap());
  }
  EXPECT_EQ(GeometryStrategy::resizeCorner(Corner::topLeft, kMin),
            GeometryStrategy::resizeCorner(Corner::topLeft, kMin));
  EXPECT_NE(GeometryStrategy::resizeCorner(Corner::topLeft, kMin),
            GeometryStrategy::resizeCorner(Corner::topRight, kMin));
  EXPECT_NE(GeometryStrategy::resizeBottomRight(kMin), GeometryStrategy::resizeBottomRight({201, 150}));
}

TEST(WindowFrameTest, NearestCorner) {
  struct Row {
    Point point;
    Corner corner;
  };
  const std::vector<Row> rows{
      {{300, 250}, Corner::topLeft},     {{300, 260}, Corner::bottomLeft}, {{310, 250}, Corner::topRight},
      {{310, 260}, Corner::bottomRight}, {{-50, -50}, Corner::topLeft},    {{900, 90}, Corner::topRight},
      {{480, 390}, Corner::bottomRight}, {{120, 399}, Corner::bottomLeft},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WindowFrame::nearestCorner(row.point, kFrame), row.corner) << row.point.x << "," << row.point.y;
  }
}

TEST(WindowFrameTest, CornerPoints) {
  EXPECT_EQ(WindowFrame::point(Corner::topLeft, kFrame), Point(100, 100));
  EXPECT_EQ(WindowFrame::point(Corner::topRight, kFrame), Point(500, 100));
  EXPECT_EQ(WindowFrame::point(Corner::bottomLeft, kFrame), Point(100, 400));
  EXPECT_EQ(WindowFrame::point(Corner::bottomRight, kFrame), Point(500, 400));
  EXPECT_EQ(WindowFrame::translated(kFrame, {1, -1}), Rect(101, 99, 400, 300));
}

TEST(GestureStartTest, ValuesCompareFieldByField) {
  GestureStart a{{200, 150}, kFrame, GeometryStrategy::move(), 0, SideFraction::half};
  GestureStart b = a;
  EXPECT_EQ(a, b);
  b.gap = 10;
  EXPECT_NE(a, b);
  EXPECT_EQ((FramePlan{kFrame, true}), (FramePlan{kFrame, true}));
  EXPECT_NE((FramePlan{kFrame, true}), (FramePlan{kFrame, false}));
  EXPECT_NE((ZonePreview{SnapZone::leftHalf, kFrame}), (ZonePreview{SnapZone::rightHalf, kFrame}));
}

TEST(WindowFrameTest, FittedIntoWorkArea) {
  struct Row {
    const char* name;
    Size wanted, minimum;
    Rect area;
    WindowFrame::WorkAreaFit fit;
  };
  const Size decoration{4, 26};
  const Row rows[] = {
      // The results picker (at least 1100 wide) on a rotated 900×1440 output with a 24-point bar.
      {"wider than a narrow output", {1100, 1000}, {632, 260}, {0, 24, 900, 1416}, {{632, 260}, {0, 219, 896, 1000}}},
      {"minimum wider than the area", {1100, 600}, {1000, 260}, {1440, 0, 900, 1600}, {{896, 260}, {1440, 487, 896, 600}}},
      {"taller than the area", {800, 700}, {600, 650}, {0, 0, 1440, 600}, {{600, 574}, {318, 0, 800, 574}}},
      {"fits: centred as it was", {980, 640}, {860, 560}, {0, 24, 1920, 1056}, {{860, 560}, {468, 219, 980, 640}}},
      {"smaller than its minimum", {100, 100}, {300, 200}, {0, 0, 1000, 800}, {{300, 200}, {348, 287, 300, 200}}},
      {"area of another origin", {1200, 500}, {632, 260}, {-900, 100, 900, 700}, {{632, 260}, {-900, 187, 896, 500}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WindowFrame::fittedIntoWorkArea(row.wanted, row.minimum, row.area, decoration), row.fit) << row.name;
  }
}

}  // namespace
}  // namespace orvane
