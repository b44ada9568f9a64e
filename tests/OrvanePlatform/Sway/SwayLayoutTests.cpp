/*
 * Checks the parts of the sway window handling that need no running sway: chords turned into key
 * bindings and read back from their commands, the window picked at a point of a layout tree,
 * screens derived from outputs and workspaces, and frames written as commands. The chord cases run
 * through one parameterised test that compares sorted key strings and then parses the event
 * commands. The tests that pick windows share one JSON text but parse their own copy, so a change
 * made to the tree in one does not reach the other.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OrvaneKit/Input/Chord.h"
#include "OrvanePlatform/Sway/SwayChordBindings.h"
#include "OrvanePlatform/Sway/SwayWindowController.h"

namespace orvane {
namespace {

using Edge = SwayChordBinding::Edge;

// Sorting takes the order of creation out of the comparison, while duplicates stay in, so a key
// string bound twice fails its case.
std::vector<std::string> keysOf(const std::vector<SwayChordBinding>& bindings, Edge edge) {
  std::vector<std::string> keys;
  for (const auto& b : bindings) {
    if (b.edge == edge) keys.push_back(b.keys);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

struct BindingCase {
  // Becomes part of the test's name, which GoogleTest builds from letters, digits and underscores,
  // so it has no spaces or dashes.
  const char* name;
  std::vector<Modifier> chords;
  // Compared with the release bindings too, so one list describes both edges. An entry is the
  // modifiers already held, then the key that goes down last: Mod4+Alt_L is Alt_L pressed while
  // Mod4 is held.
  std::vector<std::string> pressKeys;  // sorted
};

class SwayChordBindingTable : public ::testing::TestWithParam<BindingCase> {};

TEST_P(SwayChordBindingTable, BindsEachKeyAsTheLastOneDownAndItsRelease) {
  const auto bindings = swayChordBindings(GetParam().chords);
  EXPECT_EQ(keysOf(bindings, Edge::press), GetParam().pressKeys);
  // Every press binding has its release twin, since sway runs a release
  // binding at the first key going up after its own keys went down.
  EXPECT_EQ(keysOf(bindings, Edge::release), GetParam().pressKeys);
  for (const auto& b : bindings) {
    const auto parsed = parseSwayChordCommand(b.eventCommand());
    ASSERT_TRUE(parsed) << b.eventCommand();
    EXPECT_EQ(parsed->edge, b.edge);
    EXPECT_EQ(parsed->held, b.held);
    // Asked of the whole list, not just the chord a binding came from: a press must report
    // modifiers that some chord of the case matches, a release modifiers that none of them does.
    const bool held = std::any_of(GetParam().chords.begin(), GetParam().chords.end(),
                                  [&](Modifier c) { return Chord(c).matches(b.held); });
    // Down reports a held chord; up reports one that is over.
    EXPECT_EQ(held, b.edge == Edge::press) << b.bindCommand();
  }
}

// A kind adds one key per side it allows, with the other kinds as prefix. superAlt leaves both
// sides open: 2 Super keys + 2 Alt keys = 4 strings. leftAltOnly pins Alt to the left: 2 + 1 = 3.
// threeKeys pins all three kinds, so 3 strings, each with two modifiers before its key. twoChords
// gives 4 + 3 = 7, as its second chord pins Shift to the left.
INSTANTIATE_TEST_SUITE_P(
    Chords, SwayChordBindingTable,
    ::testing::Values(
        BindingCase{"superAlt",
                    {Modifier::fn | Modifier::option},
                    {"Mod1+Super_L", "Mod1+Super_R", "Mod4+Alt_L", "Mod4+Alt_R"}},
        BindingCase{"leftAltOnly",
                    {Modifier::fn | Modifier::option | Modifier::leftOption},
                    {"Mod1+Super_L", "Mod1+Super_R", "Mod4+Alt_L"}},
        BindingCase{"threeKeys",
                    {Modifier::control | Modifier::shift | Modifier::leftControl | Modifier::leftShift | Modifier::option |
                     Modifier::leftOption},
                    {"Control+Mod1+Shift_L", "Shift+Control+Alt_L", "Shift+Mod1+Control_L"}},
        // The move and resize chords share nothing, and a chord without a kind binds nothing.
        BindingCase{"twoChords",
                    {Modifier::fn | Modifier::option, Modifier::fn | Modifier::shift | Modifier::leftShift, Modifier()},
                    {"Mod1+Super_L", "Mod1+Super_R", "Mod4+Alt_L", "Mod4+Alt_R", "Mod4+Shift_L", "Shift+Super_L",
                     "Shift+Super_R"}},
        // Hyper is Mod4 to sway, as Super is.
        BindingCase{"hyper", {Modifier::command | Modifier::option}, {"Mod1+Hyper_L", "Mod1+Hyper_R", "Mod4+Alt_L", "Mod4+Alt_R"}}),
    [](const ::testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

TEST(SwayChordBindingTests, CommandsAreExactAndForeignCommandsAreIgnored) {
  // The number in the command is the raw value of the held modifiers. fn alone is 8388608, as the
  // release binding below shows; option with its left side adds 524320, which makes 8912928.
  const SwayChordBinding down{Edge::press, "Mod4+Alt_L", Modifier::fn | Modifier::option | Modifier::leftOption};
  EXPECT_EQ(down.bindCommand(), "bindsym --no-repeat Mod4+Alt_L nop orvane-chord down 8912928");
  EXPECT_EQ(down.unbindCommand(), "unbindsym --no-repeat Mod4+Alt_L");
  const SwayChordBinding up{Edge::release, "Mod4+Alt_L", Modifier::fn};
  EXPECT_EQ(up.bindCommand(), "bindsym --release Mod4+Alt_L nop orvane-chord up 8388608");
  EXPECT_EQ(up.unbindCommand(), "unbindsym --release Mod4+Alt_L");
  // The number has to be present, whole and not negative: a missing one, trailing letters as in
  // 12x, and -1 are refused.
  for (const char* foreign : {"nop", "nop something", "exec foot", "nop orvane-chord sideways 3",
                              "nop orvane-chord down", "nop orvane-chord down 12x", "nop orvane-chord up -1"}) {
    EXPECT_FALSE(parseSwayChordCommand(foreign)) << foreign;
  }
}

// A tree as sway 1.7 gives it: one output with a bar (workspace from y 23), a
// tiled window, two floating ones overlapping, and a hidden workspace.
const char* treeJSON = R"({
  "type": "root", "nodes": [
    {"type": "output", "name": "__i3", "rect": {"x": 0, "y": 0, "width": 1440, "height": 900}, "nodes": []},
    {"type": "output", "name": "HEADLESS-1", "current_workspace": "1",
     "rect": {"x": 0, "y": 0, "width": 1440, "height": 900},
     "nodes": [
       {"type": "workspace", "name": "1", "rect": {"x": 0, "y": 23, "width": 1440, "height": 877},
        "nodes": [
          {"type": "con", "id": 5, "name": "tiled", "app_id": "foot", "pid": 1, "fullscreen_mode": 0,
           "rect": {"x": 0, "y": 48, "width": 1440, "height": 852},
           "deco_rect": {"x": 0, "y": 0, "width": 1440, "height": 25}, "nodes": []}],
        "floating_nodes": [
          {"type": "floating_con", "id": 6, "name": "lower", "app_id": "foot", "pid": 2, "fullscreen_mode": 0,
           "rect": {"x": 100, "y": 125, "width": 400, "height": 275},
           "deco_rect": {"x": 100, "y": 77, "width": 400, "height": 25}, "nodes": []},
          {"type": "floating_con", "id": 7, "name": "upper", "window": 4194307, "pid": 3, "fullscreen_mode": 0,
           "rect": {"x": 300, "y": 225, "width": 400, "height": 300},
           "deco_rect": {"x": 0, "y": 0, "width": 0, "height": 0}, "nodes": []}]},
       {"type": "workspace", "name": "2", "rect": {"x": 0, "y": 23, "width": 1440, "height": 877}, "nodes": [],
        "floating_nodes": [
          {"type": "floating_con", "id": 9, "name": "hidden", "app_id": "foot", "pid": 4, "fullscreen_mode": 0,
           "rect": {"x": 800, "y": 600, "width": 300, "height": 200},
           "deco_rect": {"x": 0, "y": 0, "width": 300, "height": 25}, "nodes": []}]}]}]})";

struct PickCase {
  const char* name;
  Point at;
  // Empty where no window is expected at the point; `floating` is then not compared.
  std::optional<std::int64_t> id;
  bool floating;
};

TEST(SwayLayoutTests, PicksTheTopFloatingWindowThenTheTiledOneOnTheVisibleWorkspace) {
  const auto tree = nlohmann::json::parse(treeJSON);
  // The points are chosen against the frames in the tree. (350, 300) lies in both floating
  // windows, x 100 to 500 by y 100 to 400 and x 300 to 700 by y 225 to 525. (150, 110) is above
  // window 6's rect, which starts at y 125, but within the 25 of title bar over it. (700, 10) is
  // above the workspace's start at y 23, and x 2000 is past the output's width of 1440.
  const PickCase cases[] = {
      {"overlap: the later floating window is on top", {350, 300}, 7, true},
      {"lower floating window's title bar", {150, 110}, 6, true},
      {"tiled window below", {1000, 400}, 5, false},
      {"the bar", {700, 10}, std::nullopt, false},
      {"hidden workspace's window spot: the tiled one shows there", {900, 700}, 5, false},
      {"outside every output", {2000, 100}, std::nullopt, false},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picked = swayContainerAt(tree, c.at);
    // Presence is compared first, so the values below are read only when both sides have one.
    ASSERT_EQ(picked.has_value(), c.id.has_value());
    if (!picked) continue;
    EXPECT_EQ(picked->id, *c.id);
    EXPECT_EQ(picked->floating, c.floating);
  }
  // The outer frame carries the title bar that sway's rect leaves out.
  EXPECT_EQ(swayContainerAt(tree, {150, 110})->frame, Rect(100, 100, 400, 300));
}

TEST(SwayLayoutTests, AFullScreenWindowCoversItsOutput) {
  auto tree = nlohmann::json::parse(treeJSON);
  // Output 1 is HEADLESS-1, and the first tiled window of its first workspace is 5. The point
  // picked below is the one where floating window 7 wins in the table above, so the flag alone
  // changes the answer.
  tree["nodes"][1]["nodes"][0]["nodes"][0]["fullscreen_mode"] = 1;
  const auto picked = swayContainerAt(tree, {350, 300});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->id, 5);
  EXPECT_TRUE(picked->fullscreen);
}

TEST(SwayLayoutTests, ScreensAreTheVisibleWorkspacesOfTheActiveOutputs) {
  const auto outputs = nlohmann::json::parse(R"([
    {"name": "DP-1", "active": true, "rect": {"x": 0, "y": 0, "width": 1280, "height": 720}},
    {"name": "DP-2", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}},
    {"name": "HDMI-A-1", "active": true, "rect": {"x": 1280, "y": 0, "width": 960, "height": 540}}])");
  const auto workspaces = nlohmann::json::parse(R"([
    {"name": "1", "output": "DP-1", "visible": false, "rect": {"x": 0, "y": 0, "width": 1280, "height": 720}},
    {"name": "2", "output": "DP-1", "visible": true, "rect": {"x": 0, "y": 30, "width": 1280, "height": 690}},
    {"name": "3", "output": "HDMI-A-1", "visible": true, "rect": {"x": 1280, "y": 0, "width": 960, "height": 540}}])");
  const ScreenSnapshot screens = swayScreenSnapshot(outputs, workspaces);
  // DP-2 is inactive and workspace 1 is not visible, which leaves two frames. A frame is the
  // workspace's rect, so on DP-1 it starts 30 lower than the output; monitorFrame leads from it
  // back to the output's full rect.
  EXPECT_EQ(screens.frames(), (std::vector<Rect>{Rect(0, 30, 1280, 690), Rect(1280, 0, 960, 540)}));
  EXPECT_EQ(screens.monitorFrame(Rect(0, 30, 1280, 690)), Rect(0, 0, 1280, 720));
}

TEST(SwayLayoutTests, FrameCommandsResizeBeforeTheyMove) {
  // With true as the last argument only the move is written and the size is left out. Coordinates
  // become whole numbers by rounding, not cutting: 20.6 gives 21.
  EXPECT_EQ(swayFrameCommand(12, Rect(10.4, 20.6, 300, 200), true), "[con_id=12] move absolute position 10 21");
  // sway keeps the centre when it resizes a floating window, so the move comes last.
  EXPECT_EQ(swayFrameCommand(12, Rect(-5, 0, 300.5, 199.5), false),
            "[con_id=12] resize set 301 200, move absolute position -5 0");
}

}  // namespace
}  // namespace orvane
