/*
 * Checks how a pointer position near a display's edge becomes a snap zone, depending on the
 * enabled zone kinds and the thickness of the trigger band. The resolver takes the cursor and a
 * usable frame, and optionally the whole monitor, whose edges then count too. Two nearby edges
 * make a corner, which falls back to other zones when quarters are disabled. The last tests cover
 * values built from SnapConfiguration, including the off switch.
 */
#include "OrvaneKit/Geometry/SnapResolver.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

// Spans x from 0 to 1440 and y from 25 to 900, so y = 10 lies above it.
const Rect kDisplay(0, 25, 1440, 875);
using K = ZoneKind;

TEST(SnapResolverTest, ZoneForPointer) {
  struct Row {
    const char* name;
    ZoneKindSet kinds;
    Point cursor;
    std::optional<SnapZone> zone;
  };
  const ZoneKindSet all = ZoneKindSet::all();
  // With a band of 60 the top reaches down to y = 85, the bottom starts at 840, the left ends at
  // 60 and the right starts at 1380. Without quarters a top corner becomes maximize if that kind
  // is enabled, otherwise the side half. With neither quarters nor maximize, the top edge away
  // from the corners gives the top half.
  const std::vector<Row> rows{
      {"top-left corner", all, {10, 30}, SnapZone::topLeft},
      {"top-right corner", all, {1430, 30}, SnapZone::topRight},
      {"top edge", all, {700, 30}, SnapZone::maximize},
      {"bottom edge", all, {700, 880}, SnapZone::bottomHalf},
      {"bottom-left corner", all, {10, 880}, SnapZone::bottomLeft},
      {"bottom-right corner", all, {1430, 880}, SnapZone::bottomRight},
      {"left edge", all, {10, 400}, SnapZone::leftHalf},
      {"right edge", all, {1430, 400}, SnapZone::rightHalf},
      {"middle", all, {700, 400}, std::nullopt},
      {"above the display", all, {700, 10}, std::nullopt},
      {"on the maximum edge", all, {1440, 400}, std::nullopt},
      {"on the minimum edge", all, {0, 400}, SnapZone::leftHalf},
      {"band is inclusive", all, {60, 400}, SnapZone::leftHalf},
      {"just outside the band", all, {60.5, 400}, std::nullopt},
      {"no quarters: top corner maximises",
       {K::halves, K::maximize, K::center},
       {10, 30},
       SnapZone::maximize},
      {"no quarters: bottom corner is a half", {K::halves, K::maximize}, {10, 880}, SnapZone::leftHalf},
      {"no quarters or maximize: top corner", {K::halves, K::center}, {10, 30}, SnapZone::leftHalf},
      {"no quarters or maximize: top edge", {K::halves}, {700, 30}, SnapZone::topHalf},
      {"quarters only: top edge", {K::quarters}, {700, 30}, std::nullopt},
      {"quarters only: left edge", {K::quarters}, {10, 400}, std::nullopt},
      {"quarters only: bottom edge", {K::quarters}, {700, 880}, std::nullopt},
      {"quarters only: corner", {K::quarters}, {1430, 880}, SnapZone::bottomRight},
      {"quarters and maximize: top edge", {K::quarters, K::maximize}, {700, 30}, SnapZone::maximize},
      {"quarters without halves: bottom edge", {K::quarters, K::maximize}, {700, 880}, std::nullopt},
      {"maximize only: left edge", {K::maximize}, {10, 400}, std::nullopt},
      {"center only never resolves", {K::center}, {10, 30}, std::nullopt},
      {"no kinds", {}, {10, 30}, std::nullopt},
  };
  for (const Row& row : rows) {
    SnapResolver resolver(row.kinds, 60);
    EXPECT_EQ(resolver.zone(row.cursor, kDisplay), row.zone) << row.name;
  }
}

// The pointer is thrown at the monitor's edge, where panels sit outside the
// usable frame: an edge is near by the nearer of the monitor's and the usable
// frame's edges.
TEST(SnapResolverTest, TriggerBandsAgainstMonitorAndUsableEdges) {
  struct Row {
    const char* name;
    Rect usable;
    Rect monitor;
    double thickness;
    Point cursor;
    std::optional<SnapZone> zone;
  };
  const Rect monitor(0, 0, 1440, 900);
  const Rect topPanel(0, 24, 1440, 876);      // a 24 px panel along the top
  const Rect bottomBar(0, 0, 1440, 870);      // a 30 px bar along the bottom
  const Rect wideDock(100, 0, 1340, 900);     // a 100 px dock on the left
  const Rect second(1440, 0, 1920, 1080);     // a monitor to the right
  // The distance to an edge is the smaller of two. On the dock with a band of 30, x = 20 is 20
  // from the monitor's edge and x = 80 is 20 from the usable edge at 100, so both hit; x = 50 is
  // 50 from either and misses. Under the top panel the band ends at 24 + 60 = 84, so y = 85 is
  // out. A cursor outside the monitor never resolves, however close it is.
  const std::vector<Row> rows{
      {"on the top panel at the monitor's edge", topPanel, monitor, 60, {700, 0}, SnapZone::maximize},
      {"top-left corner over the panel", topPanel, monitor, 60, {0, 0}, SnapZone::topLeft},
      {"top-right corner over the panel", topPanel, monitor, 60, {1439, 0}, SnapZone::topRight},
      {"on the panel's lower edge", topPanel, monitor, 60, {700, 23}, SnapZone::maximize},
      {"inside the usable frame, within the band", topPanel, monitor, 60, {700, 84}, SnapZone::maximize},
      {"inside the usable frame, past the band", topPanel, monitor, 60, {700, 85}, std::nullopt},
      {"on the bottom bar", bottomBar, monitor, 60, {700, 899}, SnapZone::bottomHalf},
      {"bottom-left corner on the bottom bar", bottomBar, monitor, 60, {0, 899}, SnapZone::bottomLeft},
      {"on a wide dock near the monitor's edge", wideDock, monitor, 30, {20, 400}, SnapZone::leftHalf},
      {"on a wide dock near its inner edge", wideDock, monitor, 30, {80, 400}, SnapZone::leftHalf},
      {"in the middle of a wide dock", wideDock, monitor, 30, {50, 400}, std::nullopt},
      {"off the monitor", topPanel, monitor, 60, {-1, 400}, std::nullopt},
      {"on the next monitor", topPanel, monitor, 60, {1500, 0}, std::nullopt},
      {"the second monitor's left edge", second, second, 60, {1440, 500}, SnapZone::leftHalf},
      {"no band at all", topPanel, monitor, 0, {0, 0}, std::nullopt},
  };
  for (const Row& row : rows) {
    SnapResolver resolver(ZoneKindSet::all(), row.thickness);
    EXPECT_EQ(resolver.zone(row.cursor, row.usable, row.monitor), row.zone) << row.name;
  }
}

TEST(SnapResolverTest, NeverYieldsCenter) {
  // Bands of 400 cover much of the display but leave x from 400 to 1040 and y from 425 to 500
  // free. The grid below lands in corners, along edges and in that free middle, and none of them
  // may give center although its kind is enabled.
  SnapResolver resolver(ZoneKindSet::all(), 400);
  for (double x = 0; x < 1440; x += 37) {
    for (double y = 25; y < 900; y += 29) EXPECT_NE(resolver.zone({x, y}, kDisplay), SnapZone::center);
  }
}

TEST(SnapResolverTest, ThicknessAndSwitch) {
  // The point is the exact top-left corner of the display, at distance 0 from two edges. A
  // thickness of 0 still turns snapping off rather than matching the edge itself.
  EXPECT_EQ(SnapResolver(ZoneKindSet::all(), 0).zone({0, 25}, kDisplay), std::nullopt);
  // Negative thickness is raised to 0 on construction, and the check further down expects the same
  // when the value comes from a configuration.
  EXPECT_EQ(SnapResolver(ZoneKindSet::all(), -5).triggerThickness, 0);

  SnapConfiguration config;
  config.triggerThickness = -3;
  EXPECT_EQ(SnapResolver(config).triggerThickness, 0);

  config = SnapConfiguration::defaultValue();
  config.zones = {K::halves};
  // Wide enough to tell the configured value from the 60 used elsewhere: x = 90 is inside a band
  // of 100 but outside one of 60.
  config.triggerThickness = 100;
  SnapResolver fromConfig(config);
  EXPECT_EQ(fromConfig.enabledKinds, config.zones);
  EXPECT_EQ(fromConfig.triggerThickness, 100);
  EXPECT_EQ(fromConfig.zone({90, 400}, kDisplay), SnapZone::leftHalf);

  // Switching off shows up as an empty set of kinds, even though config.zones still holds halves.
  // The cursor at x = 10 would otherwise resolve to the left half.
  config.enabled = false;
  SnapResolver off(config);
  EXPECT_TRUE(off.enabledKinds.isEmpty());
  EXPECT_EQ(off.zone({10, 400}, kDisplay), std::nullopt);
}

}  // namespace
}  // namespace orvane
