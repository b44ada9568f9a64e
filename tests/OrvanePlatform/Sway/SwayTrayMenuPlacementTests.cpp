/*
 * Checks where a tray menu opens, given sway's bars, outputs and workspaces as JSON and the menu's
 * size. Helper functions build the outputs and workspaces, and a table of cases varies the bar,
 * the focused output, the gaps and the menu size against one fixed pair of screens. Each row runs
 * as its own test and compares the returned origin, or its absence, with the expected one. A
 * separate test feeds in replies of the wrong JSON type.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "OrvanePlatform/Sway/SwayTrayMenuPlacement.h"

namespace orvane {
namespace {

using nlohmann::json;

json rect(double x, double y, double w, double h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

// Two outputs side by side: DP-1 (1440×900) on the left, HDMI-A-1 rotated
// (900×1600) on its right; each workspace leaves out a 24-point bar, at
// the top of DP-1 and at the bottom of HDMI-A-1 by default.
json outputs() {
  return json::array({
      {{"name", "DP-1"}, {"active", true}, {"rect", rect(0, 0, 1440, 900)}},
      {{"name", "HDMI-A-1"}, {"active", true}, {"rect", rect(1440, 0, 900, 1600)}},
      {{"name", "OFF-1"}, {"active", false}, {"rect", rect(0, 0, 0, 0)}},
  });
}

// The same bar heights are taken off both visible workspaces, and the one on focusedOutput is
// marked focused. With 0 and 30, the DP-1 workspace starts at y 0 and is 870 high.
json workspaces(const std::string& focusedOutput, double topBar = 24, double bottomBar = 0) {
  const double leftTop = topBar, leftHeight = 900 - topBar - bottomBar;
  const double rightTop = topBar, rightHeight = 1600 - topBar - bottomBar;
  // Workspace 2 is hidden and fills all of DP-1, so picking it by output name alone would put a
  // top bar's menu at y 0 instead of 24.
  return json::array({
      {{"name", "1"}, {"output", "DP-1"}, {"visible", true}, {"focused", focusedOutput == "DP-1"},
       {"rect", rect(0, leftTop, 1440, leftHeight)}},
      {{"name", "2"}, {"output", "DP-1"}, {"visible", false}, {"focused", false}, {"rect", rect(0, 0, 1440, 900)}},
      {{"name", "3"}, {"output", "HDMI-A-1"}, {"visible", true}, {"focused", focusedOutput == "HDMI-A-1"},
       {"rect", rect(1440, rightTop, 900, rightHeight)}},
  });
}

// The name becomes the test's suffix, so it must be unique and hold only characters valid in a
// test name. An empty origin means that no place is expected.
struct PlacementCase {
  const char* name;
  json bars;
  json workspaces;
  Size menu;
  std::optional<Point> origin;
};

class SwayTrayMenuPlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(SwayTrayMenuPlacementTable, OpensNextToTheTrayOfTheBarThatShowsIt) {
  const auto& c = GetParam();
  const auto origin = swayTrayMenuOrigin(c.bars, outputs(), c.workspaces, c.menu);
  // Stops here on a mismatch, so the dereferences below can't reach an empty result.
  ASSERT_EQ(origin.has_value(), c.origin.has_value());
  if (c.origin) {
    EXPECT_DOUBLE_EQ(origin->x, c.origin->x);
    EXPECT_DOUBLE_EQ(origin->y, c.origin->y);
  }
}

const json topBar = {{"id", "bar-0"}, {"mode", "dock"}, {"position", "top"}};
const json bottomBar = {{"id", "bar-0"}, {"mode", "dock"}, {"position", "bottom"}};

// The expected x is the output's right edge less the right gap and the menu width: 1440 - 300 =
// 1140, or 1440 - 8 - 300 = 1132 with gaps. For a bottom bar, y is the workspace's bottom less the
// bottom gap and the menu height: 870 - 400 = 470, or 900 - 5 - 400 = 495. Oversized menus are
// held at the output's left or top edge: 2340 - 1100 = 1240 becomes 1440, and 870 - 1000 = -130
// becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Bars, SwayTrayMenuPlacementTable,
    ::testing::Values(
        PlacementCase{"TopBarOnTheFocusedOutput", json::array({topBar}), workspaces("DP-1"), {300, 400},
                      Point{1140, 24}},
        PlacementCase{"TopBarOnTheOtherOutputWhenItHasFocus", json::array({topBar}), workspaces("HDMI-A-1"),
                      {300, 400}, Point{2040, 24}},
        PlacementCase{"BottomBarOpensAboveIt", json::array({bottomBar}), workspaces("DP-1", 0, 30), {300, 400},
                      Point{1140, 470}},
        PlacementCase{"GapsOfAHiddenBarAtTheBottom",
                      json::array({{{"mode", "hide"}, {"position", "bottom"},
                                    {"gaps", {{"top", 0}, {"right", 8}, {"bottom", 5}, {"left", 0}}}}}),
                      workspaces("DP-1", 0), {300, 400}, Point{1132, 495}},
        PlacementCase{"TrayOnlyOnTheOutputWithoutFocus",
                      json::array({json{{"mode", "dock"}, {"position", "top"}, {"tray_outputs", {"HDMI-A-1"}}}}),
                      workspaces("DP-1"), {300, 400}, Point{2040, 24}},
        PlacementCase{"BarOnlyOnTheOutputWithoutFocus",
                      json::array({json{{"mode", "dock"}, {"position", "top"}, {"outputs", {"HDMI-A-1"}}}}),
                      workspaces("DP-1"), {300, 400}, Point{2040, 24}},
        PlacementCase{"SecondBarCarriesTheTray",
                      json::array({json{{"mode", "dock"}, {"position", "bottom"}, {"tray_outputs", {"none"}}},
                                   json{{"mode", "dock"}, {"position", "top"}, {"outputs", {"*"}}}}),
                      workspaces("DP-1"), {300, 400}, Point{1140, 24}},
        PlacementCase{"MenuWiderThanTheOutputStartsAtItsLeftEdge", json::array({topBar}), workspaces("HDMI-A-1"),
                      {1100, 400}, Point{1440, 24}},
        PlacementCase{"MenuTallerThanTheOutputStartsAtItsTop", json::array({bottomBar}), workspaces("DP-1", 0, 30),
                      {300, 1000}, Point{1140, 0}},
        PlacementCase{"NoTrayAnywhere",
                      json::array({json{{"mode", "dock"}, {"position", "top"}, {"tray_outputs", {"none"}}}}),
                      workspaces("DP-1"), {300, 400}, std::nullopt},
        PlacementCase{"NoBar", json::array(), workspaces("DP-1"), {300, 400}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwayTrayMenuPlacement, MalformedRepliesGiveNoPlace) {
  // An object in place of the bar array, then a string in place of the outputs, must each yield no
  // origin.
  EXPECT_FALSE(swayTrayMenuOrigin(json::object(), outputs(), workspaces("DP-1"), {300, 400}));
  EXPECT_FALSE(swayTrayMenuOrigin(json::array({topBar}), json("no outputs"), workspaces("DP-1"), {300, 400}));
  // Without workspaces the whole output is taken, the bar's edge at its top.
  const auto origin = swayTrayMenuOrigin(json::array({topBar}), outputs(), json(nullptr), {300, 400});
  ASSERT_TRUE(origin);
  // With no workspace to say which output has focus, the menu still lands on DP-1, at 1440 - 300.
  EXPECT_DOUBLE_EQ(origin->x, 1140);
  EXPECT_DOUBLE_EQ(origin->y, 0);
}

}  // namespace
}  // namespace orvane
